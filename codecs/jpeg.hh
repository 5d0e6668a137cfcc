// JPEG files through the IJG library. A read image keeps its compressed data
// and decodes on first pixel access; while it is unmodified, flips, quarter
// turns, crops and the conversion to gray are done on the DCT coefficients,
// reductions decode at a reduced DCT scale, and writing copies the kept data.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "codecs/ByteBuffer.hh"
#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class JPEGCodec : public ImageCodec {
 public:
  JPEGCodec() = default;
  // A per-image instance holding the image's compressed file, which
  // decodes (the reader checked it, or this library wrote it).
  JPEGCodec(Image* image, ByteBuffer data) : image(image), keptData(std::move(data)) {}

  std::string codecID() override { return "JPEG"; }
  // Options: "height=N" sets a frame height of 0 or 0xFFFF (some scanners
  // write those) before reading.
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  // Options: "recompress", "cache", "4:4:4", "4:2:2", "4:1:1" (2x2).
  bool writeImage(std::ostream& stream, Image& target, int quality,
                  const std::string& compress) override;

  void decodePixels(Image& target) override;
  bool convertToGray(Image& target) override;
  bool flipX(Image& target) override;
  bool flipY(Image& target) override;
  bool rotate(Image& target, double angle) override;
  bool crop(Image& target, int x, int y, unsigned w, unsigned h) override;
  bool scale(Image& target, double sx, double sy, bool fixed) override;

  std::string_view compressedData() const { return keptData; }

 private:
  // Decodes the kept data at 1/denominator of its size (1, 2, 4 or 8). A
  // warning of the library about the data is shown, or only taken as shown.
  bool decode(Image& target, int denominator, bool showWarnings = true);
  // One lossless transformation of the kept data (tjTransform operation
  // code and option flags); the image is left unmodified without pixels.
  bool transform(Image& target, int operation, int options, int x = 0, int y = 0, int w = 0,
                 int h = 0);
  // Shows the library's warning about the kept data unless it was shown.
  void showWarning(const std::string& warning);
  // Whether the library's lossless `operation` (a tjTransform code) keeps
  // every pixel: it can move partial edge blocks only by dropping them.
  bool keepsEveryBlock(int operation);
  // Writes the image encoded anew from its pixels, after one line saying
  // why its kept data is not written as it is.
  bool writeFromPixels(std::ostream& stream, Image& target, int quality,
                       std::set<std::string>& options, const std::string& why);

  Image* image = nullptr;
  ByteBuffer keptData;
  // The library's warning about the kept data that was shown already (at
  // the read, say): decoding or transforming the same data again says it
  // once, not at every pass.
  std::string shownWarning;
  // Why the kept data must not be passed on unchanged into a file of
  // another program's reading (a PDF or PostScript page, a JPEG file):
  // coded in a way not every reader decodes, or cut short. Empty when it
  // can be.
  std::string passOnProblem;
  // The file the data was read from, for that line.
  std::string sourceFile;
};

}  // namespace lumbo::codecs
