/*
 * Turns bytes into ASCII85 or hex text as they arrive, keeping state between writes so that pieces
 * may split anywhere. ASCII85 gathers four bytes into a group and sends its characters through
 * put, which breaks the lines; finish must follow the last write to flush a partial group.
 */
#include "codecs/ASCII85.hh"

#include <ostream>

namespace lumbo::codecs {

namespace {

const char hexDigits[] = "0123456789abcdef";
const int ascii85LineLength = 80;
const size_t hexBytesPerLine = 40;

}  // namespace

void ASCII85Encoder::put(char c) {
  out_.put(c);
  if (++lineLength_ == ascii85LineLength) {
    out_.put('\n');
    lineLength_ = 0;
  }
}

void ASCII85Encoder::write(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    group_ = (group_ << 8) | data[i];
    if (++groupBytes_ < 4)
      continue;
    if (group_ == 0) {
      put('z');
    } else {
      char digits[5];
      uint32_t value = group_;
      for (int d = 4; d >= 0; --d) {
        // The lowest digit comes first, so the array is filled from its end. Five digits are
        // enough because 85^5 exceeds 2^32.
        digits[d] = static_cast<char>('!' + value % 85);
        value /= 85;
      }
      for (char c : digits)
        put(c);
    }
    group_ = 0;
    groupBytes_ = 0;
  }
}

void ASCII85Encoder::finish() {
  if (groupBytes_ > 0) {
    // A partial group is padded with zeros and never shortened to 'z'.
    const int k = groupBytes_;
    uint32_t value = group_ << (8 * (4 - k));
    char digits[5];
    for (int d = 4; d >= 0; --d) {
      digits[d] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    // k bytes need k + 1 digits: the single byte 1 is padded to 0x01000000, whose digits start 0,
    // 27 and are written as "!<".
    for (int d = 0; d <= k; ++d)
      put(digits[d]);
    group_ = 0;
    groupBytes_ = 0;
  }
  // A line of 79 characters plus "~>" would exceed the line length.
  if (lineLength_ == ascii85LineLength - 1)
    out_.put('\n');
  out_ << "~>";
  lineLength_ = 0;
}

void encodeASCII85(std::ostream& out, const uint8_t* data, size_t length) {
  ASCII85Encoder encoder(out);
  encoder.write(data, length);
  encoder.finish();
}

void ASCIIHexEncoder::write(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i, ++count_) {
    // The count runs on across calls. Testing it before the byte avoids a line end at the start or
    // after the last byte.
    if (count_ > 0 && count_ % hexBytesPerLine == 0)
      out_.put('\n');
    out_.put(hexDigits[data[i] >> 4]);
    out_.put(hexDigits[data[i] & 15]);
  }
}

void ASCIIHexEncoder::finish() {
  out_.put('>');
}

void writeHexBytes(std::ostream& out, const uint8_t* data, size_t length) {
  ASCIIHexEncoder encoder(out);
  encoder.write(data, length);
}

}  // namespace lumbo::codecs
