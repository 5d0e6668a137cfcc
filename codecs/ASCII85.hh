// The ASCII encodings that the PostScript and PDF writers use to carry
// binary samples in a text file: ASCII85 (base 85, "~>" ends the data) and
// ASCIIHex (two hex digits a byte, ">" ends the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace lumbo::codecs {

// Writes `length` bytes as ASCII85 followed by "~>". Lines hold at most 80
// characters; no "<~" opening is written.
void encodeASCII85(std::ostream& out, const uint8_t* data, size_t length);

// Incremental form of encodeASCII85, for data that arrives in pieces (rows).
// The output equals one encodeASCII85 call over all pieces joined.
class ASCII85Encoder {
 public:
  explicit ASCII85Encoder(std::ostream& out) : out_(out) {}
  void write(const uint8_t* data, size_t length);
  // Writes the final partial group and "~>".
  void finish();

 private:
  void put(char c);
  std::ostream& out_;
  uint32_t group_ = 0;
  int groupBytes_ = 0;
  int lineLength_ = 0;
};

// Writes each byte as two lower-case hex digits, a line end before every
// 40th byte (before bytes 40, 80, ...). No end marker.
void writeHexBytes(std::ostream& out, const uint8_t* data, size_t length);

// Incremental ASCIIHex data: writeHexBytes over all pieces joined; finish()
// adds the ">" end-of-data marker that the ASCIIHexDecode filter needs.
class ASCIIHexEncoder {
 public:
  explicit ASCIIHexEncoder(std::ostream& out) : out_(out) {}
  void write(const uint8_t* data, size_t length);
  void finish();

 private:
  std::ostream& out_;
  size_t count_ = 0;
};

}  // namespace lumbo::codecs
