// TIFF 6.0 files with our own parser and writer: either byte order, several
// pages chained through their image file directories (IFDs), strips or
// tiles, compressions none, CCITT 1-D (2), Group 3 (3), Group 4 (4), LZW (5),
// Deflate (8, 32946) and PackBits (32773). Writing puts one strip per page,
// uncompressed, Group 4 or Deflate, and can append pages to a file.
//
// A bilevel page stored as one Group 4 strip is not decoded when read: its
// coded bytes stay with the image (an attached per-image codec) and are
// decoded on first pixel access, so that writers able to embed Group 4 data
// (the PDF writer) can pass them on unchanged while the image is unmodified
// (keptGroup4 in codecs/Embedding.hh).
//
// The codec's reading members and those of the kept page (TIFFGroup4Page)
// are defined in tiffReader.cc, the writing members in tiffWriter.cc.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "codecs/Embedding.hh"
#include "image/ImageCodec.hh"

namespace lumbo::codecs {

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

// A bilevel page kept as its one Group 4 strip. The first pixel access
// decodes it exactly as the reader decodes such a page at once.
class TIFFGroup4Page : public TIFF2Codec {
 public:
  explicit TIFFGroup4Page(KeptGroup4 kept) : kept(std::move(kept)) {}
  void decodePixels(Image& image) override;
  // Whether strict decoders read the strip as the page; judged once.
  bool decodesStrictly() const;
  const KeptGroup4 kept;

 private:
  mutable enum { Unjudged, Strict, Lenient } verdict = Unjudged;
};

}  // namespace lumbo::codecs
