// ASCII85 and ASCIIHex encodings against Python's base64.a85encode and the
// line rules that PostScript and PDF readers rely on.
#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "codecs/ASCII85.hh"
#include "tests/support/RenderedSamples.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

using namespace testsupport;

namespace {

// Encodes in one call; the result includes the "~>" end marker and any line ends the encoder puts
// in.
std::string ascii85(const std::string& data) {
  std::ostringstream out;
  encodeASCII85(out, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return out.str();
}

// Python's a85encode does not wrap lines by default, so line ends must go before the two can be
// compared. '\n' is no ASCII85 digit, so no data is lost with it.
std::string withoutLineEnds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// The data goes through a file because it can hold zero bytes, which a command line cannot carry.
// a85encode adds no end marker unless asked, so the script appends "~>" itself.
std::string pythonA85(const std::string& data, const TempDir& dir) {
  writeFile(dir.file("in.bin"), data);
  return capture(
      "/usr/bin/python3 -c \"import base64,sys; "
      "sys.stdout.buffer.write(base64.a85encode(open(sys.argv[1],'rb').read()) + "
      "b'~>')\" '" +
      dir.file("in.bin") + "' 2>/dev/null");
}

}  // namespace

TEST(ASCII85, MatchesPythonForShortAndZeroInputs) {
  TempDir dir;
  std::vector<std::string> inputs;
  // The literal is split after \x7f because a hex escape would otherwise swallow the "abcdef" that
  // follows.
  const std::string letters =
      "\x01\x80\xff\x7f"
      "abcdefghij";
  // Lengths 0 to 9 give every remainder modulo 4, after none, one and two complete groups.
  for (size_t n = 0; n <= 9; ++n) {
    inputs.push_back(letters.substr(0, n));
    inputs.push_back(std::string(n, '\0'));  // zero groups: 'z' only when complete
  }
  // The explicit length 13 keeps the embedded zeros: a zero group, "abcd", another zero group and
  // a single zero left over.
  inputs.push_back(std::string("\0\0\0\0abcd\0\0\0\0\0", 13));
  std::string longer;
  for (int i = 0; i < 1000; ++i)
    longer += char((i * 37 + (i >> 3)) & 0xFF);
  inputs.push_back(longer);
  for (const std::string& in : inputs) {
    const std::string ours = ascii85(in);
    EXPECT_EQ(withoutLineEnds(ours), pythonA85(in, dir)) << "length " << in.size();
  }
}

TEST(ASCII85, SpecialCases) {
  EXPECT_EQ(ascii85(""), "~>");
  EXPECT_EQ(ascii85(std::string(4, '\0')), "z~>");
  EXPECT_EQ(ascii85(std::string(1, '\0')), "!!~>");
  // Three bytes are padded to 0x61626300, whose base-85 digits are 31, 25, 36, 61 and 39; adding
  // 33 gives "@:E^", and the fifth digit is dropped.
  EXPECT_EQ(ascii85("abc"), "@:E^~>");
}

TEST(ASCII85, LinesHoldAtMostEightyCharacters) {
  // 64 bytes: 16 groups of 5 characters = exactly one full line.
  const std::string full = ascii85(std::string(64, 'x'));
  EXPECT_EQ(full.size(), 80u + 1 + 2);
  EXPECT_EQ(full[80], '\n');
  EXPECT_EQ(full.substr(81), "~>");
  // 63 bytes: 75 + 4 = 79 characters, so "~>" would pass 80: a line end first.
  const std::string almost = ascii85(std::string(63, 'x'));
  EXPECT_EQ(almost.size(), 79u + 1 + 2);
  EXPECT_EQ(almost.substr(79), "\n~>");
  // Long data: every line at most 80 characters.
  std::istringstream lines(ascii85(std::string(5000, 'q')));
  std::string line;
  while (std::getline(lines, line))
    EXPECT_LE(line.size(), 80u);
}

TEST(ASCII85, PiecewiseEncodingEqualsOneCall) {
  std::string data;
  for (int i = 0; i < 777; ++i)
    data += char(i % 5 == 0 ? 0 : i * 11);
  std::ostringstream pieces;
  ASCII85Encoder encoder(pieces);
  // Pieces of 7 bytes are no multiple of 4, so groups straddle calls: the first write leaves 3
  // bytes waiting for the second.
  for (size_t at = 0; at < data.size(); at += 7)
    encoder.write(reinterpret_cast<const uint8_t*>(data.data()) + at,
                  std::min<size_t>(7, data.size() - at));
  // 777 is 194 * 4 + 1, so one byte is still pending here.
  encoder.finish();
  EXPECT_EQ(pieces.str(), ascii85(data));
}

TEST(ASCIIHex, FortyBytesPerLineAndEndMarker) {
  std::string data;
  for (int i = 0; i < 41; ++i)
    data += char(0xA0 + i);
  std::ostringstream out;
  ASCIIHexEncoder hex(out);
  hex.write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  hex.finish();
  const std::string text = out.str();
  // Fatal on a mismatch, since the index and substr calls below rely on this length.
  ASSERT_EQ(text.size(), 80u + 1 + 2 + 1);
  EXPECT_EQ(text.substr(0, 4), "a0a1");
  EXPECT_EQ(text[80], '\n');
  EXPECT_EQ(text.substr(81), "c8>");
  std::ostringstream plain;
  writeHexBytes(plain, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_EQ(plain.str(), text.substr(0, text.size() - 1));
}

}  // namespace lumbo::codecs
