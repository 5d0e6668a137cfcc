// TIFF 6.0 files with our own parser and writer: either byte order, several
// pages chained through their image file directories (IFDs), strips or
// tiles, compressions none, CCITT 1-D (2), Group 3 (3), Group 4 (4), LZW (5),
// Deflate (8, 32946) and PackBits (32773). Writing puts one strip per page,
// uncompressed, Group 4 or Deflate, and can append pages to a file.
//
// A bilevel page stored as one Group 4 strip is not decoded when read: its
// coded bytes stay with the image (an attached per-image codec) and are
// decoded on first pixel access, so that writers able to embed Group 4 data
// (the PDF writer) can pass them on unchanged while the image is unmodified.
#pragma once

#include "image/Image.hh"
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

// A page's Group 4 (T.6) data as a PDF /CCITTFaxDecode stream takes it.
struct KeptGroup4 {
  // The strip, most significant bit first (a FillOrder 2 strip is stored
  // bit-reversed), without alignment; shared with the codec that keeps it.
  std::shared_ptr<const std::string> data;
  int width = 0;
  int height = 0;
  // Photometric 1 (BlackIsZero): the coded black runs are the image's 1
  // bits, i.e. /BlackIs1 true. Photometric 0 codes black as black.
  bool blackIs1 = false;
};

// The Group 4 data the TIFF reader kept with `image`, when the image is
// still exactly what that data decodes to (not modified, same geometry) and
// strict decoders read it so too (see decodesStrictlyAsGroup4: libtiff
// tolerates codes past the row end, PDF viewers do not); false otherwise,
// and `out` is left alone. Never builds the pixels.
bool keptGroup4(const Image& image, KeptGroup4& out);

class TIFF2Codec : public ImageCodec {
 public:
  TIFF2Codec() = default;
  std::string codecID() override { return "TIF"; }

  // 0 when the data is no TIFF or cannot be read; for index 0 the number of
  // pages in the file, for a later index 1. The stream is left at 0.
  // Options: "debug" dumps every field to standard error.
  int readImageAt(std::istream& stream, Image& image, const std::string& decompress,
                  int index) override;

  // Options: "g4"/"group4", "deflate"/"zip", "none" (default: Group 4 for
  // 1-bit gray, else Deflate); "littleendian" (default) or "bigendian".
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;

  // A writer for several pages. With the option "append" the stream must
  // also be readable (an std::iostream): the pages go after those of the
  // existing file, in its byte order. A stream without a TIFF in it is
  // started afresh.
  ImageCodec* beginMultiWrite(std::ostream& stream, const std::string& compress) override;
  bool writeMultiImage(Image& image, int quality, const std::string& compress) override;

 private:
  // State of a writer instance from beginMultiWrite.
  std::ostream* out = nullptr;
  int pageIndex = 0;
  bool appending = false;
  bool bigEndian = false;
  // Where the offset of the next page's IFD goes: the header's first-IFD
  // field or the previous page's next-IFD field; -1 before the first page.
  int64_t linkField = -1;

  // Writes one page at the stream's current position (or, when appending,
  // at its end) and links it from linkField.
  bool writePage(std::ostream& stream, Image& image, int quality, const std::string& compress);
};

}  // namespace lumbo::codecs
