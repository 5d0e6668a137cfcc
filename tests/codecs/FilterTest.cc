// The CCITT fax, LZW and PackBits filters on hand-made and generated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/Fax.hh"
#include "codecs/LZW.hh"
#include "codecs/PackBits.hh"
#include "tests/codecs/TiffTestSupport.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

namespace {

// "0101 1" -> bytes, most significant bit first, zero padded; blanks ignored.
std::string bitsToBytes(const std::string& bits) {
  std::string out;
  int n = 0;
  unsigned acc = 0;
  for (char c : bits) {
    if (c != '0' && c != '1')
      continue;
    acc = (acc << 1) | (c == '1');
    if (++n == 8) {
      out.push_back(char(acc));
      n = 0;
      acc = 0;
    }
  }
  if (n)
    out.push_back(char(acc << (8 - n)));
  return out;
}

std::string bytesToBits(const std::string& bytes) {
  std::string s;
  for (unsigned char b : bytes)
    for (int i = 7; i >= 0; --i)
      s.push_back((b >> i) & 1 ? '1' : '0');
  return s;
}

const uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// A page-like 1-bit bitmap (0 = black): text-ish blocks, lines and noise.
std::vector<uint8_t> makeBitmap(int width, int height, unsigned seed) {
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> bits(size_t(rowBytes) * height, 0xFF);
  std::mt19937 rng(seed);
  auto setBlack = [&](int x, int y) {
    bits[size_t(y) * rowBytes + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  };
  for (int i = 0; i < 40; ++i) {
    const int x0 = int(rng() % unsigned(width)), y0 = int(rng() % unsigned(height));
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 12);
    for (int y = y0; y < std::min(height, y0 + h); ++y)
      for (int x = x0; x < std::min(width, x0 + w); ++x)
        if (rng() % 3)
          setBlack(x, y);
  }
  for (int y = 0; y < height; y += 7)
    setBlack(int(rng() % unsigned(width)), y);
  if (height > 2)
    for (int x = 0; x < width; ++x)
      setBlack(x, height / 2);  // a full black row
  if (width > 0)
    for (int y = 0; y < height; ++y)
      setBlack(width - 1, y);  // black in the last column
  return bits;
}

// Compares the pixels of two row sets, ignoring the pad bits of each row.
bool samePixels(const uint8_t* a, const uint8_t* b, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  const uint8_t lastMask = uint8_t(0xFF << ((8 - width % 8) % 8));
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < rowBytes; ++i) {
      const uint8_t mask = i == rowBytes - 1 ? lastMask : 0xFF;
      if ((a[size_t(y) * rowBytes + i] ^ b[size_t(y) * rowBytes + i]) & mask)
        return false;
    }
  return true;
}

TEST(Fax, AllWhitePageIsV0RowsAndEOFB) {
  const int width = 100, height = 8;
  std::vector<uint8_t> white(size_t(13) * height, 0xFF);
  std::string coded;
  encodeCCITTG4(coded, white.data(), width, height);
  EXPECT_EQ(bytesToBits(coded),
            "11111111"
            "000000000001000000000001");
  std::string decoded;
  decodeCCITT(decoded, u8(coded), coded.size(), width, height, -1, false, false);
  EXPECT_EQ(decoded, std::string(size_t(13) * height, char(0xFF)));
  // rows 0: until EOFB; the decoder returns only complete rows
  decodeCCITT(decoded, u8(coded), coded.size(), width, 0, -1, false, false);
  EXPECT_EQ(decoded.size(), size_t(13) * height);
}

TEST(Fax, LongRunUsesMakeupCodes) {
  // One row: 3000 white then 100 black against the all-white reference row:
  // horizontal mode, white 2560 + 384 + 56, black 64 + 36.
  const int width = 3100;
  std::vector<uint8_t> row((width + 7) / 8, 0xFF);
  for (int x = 3000; x < width; ++x)
    row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  std::string coded;
  encodeCCITTG4(coded, row.data(), width, 1);
  const std::string expect = std::string("001") + "000000011111" + "00110111" + "01011001" +
                             "0000001111" + "000011010100" + "000000000001000000000001";
  EXPECT_EQ(bytesToBits(coded).substr(0, expect.size()), expect);
  std::string decoded;
  decodeCCITT(decoded, u8(coded), coded.size(), width, 1, -1, false, false);
  ASSERT_EQ(decoded.size(), row.size());
  EXPECT_TRUE(samePixels(u8(decoded), row.data(), width, 1));
}

// Whether the pad bits after each row's last pixel are all `value`.
bool padBitsAre(const std::string& rows, int width, int height, bool value) {
  const size_t rowBytes = size_t(width + 7) / 8;
  const uint8_t pad = uint8_t(0xFF >> (width % 8 ? width % 8 : 8));
  for (int y = 0; y < height; ++y)
    if ((uint8_t(rows[size_t(y + 1) * rowBytes - 1]) & pad) != (value ? pad : 0))
      return false;
  return true;
}

TEST(Fax, Group4RoundTripsPages) {
  struct Case {
    int width, height;
    unsigned seed;
  };
  for (const Case& c : {Case{1, 5, 1}, Case{7, 9, 2}, Case{64, 40, 3}, Case{333, 120, 4},
                        Case{1728, 200, 5}, Case{2481, 90, 6}}) {
    SCOPED_TRACE(c.width);
    const auto page = makeBitmap(c.width, c.height, c.seed);
    std::string coded, decoded;
    encodeCCITTG4(coded, page.data(), c.width, c.height);
    decodeCCITT(decoded, u8(coded), coded.size(), c.width, c.height, -1, false, false);
    ASSERT_EQ(decoded.size(), page.size());
    EXPECT_TRUE(samePixels(u8(decoded), page.data(), c.width, c.height));
    // rows end black: the pad bits after them are still white
    EXPECT_TRUE(padBitsAre(decoded, c.width, c.height, true));
    // The strict check paints the same rows in its one pass.
    std::string painted(decoded.size(), '\x55');
    EXPECT_TRUE(decodesStrictlyAsGroup4(u8(coded), coded.size(), c.width, c.height,
                                        reinterpret_cast<uint8_t*>(&painted[0]),
                                        decoded.size() / size_t(c.height)));
    EXPECT_EQ(painted, decoded);
    // black as 1: every bit inverted
    decodeCCITT(decoded, u8(coded), coded.size(), c.width, c.height, -1, false, true);
    std::vector<uint8_t> inverted(page);
    for (auto& b : inverted)
      b = uint8_t(~b);
    EXPECT_TRUE(samePixels(u8(decoded), inverted.data(), c.width, c.height));
    EXPECT_TRUE(padBitsAre(decoded, c.width, c.height, false));
    // the invert flag of the encoder: 1 bits are black
    std::string coded2;
    encodeCCITTG4(coded2, inverted.data(), c.width, c.height, 0, true);
    EXPECT_EQ(coded2, coded);
  }
}

TEST(Fax, RowLengthLargerThanNatural) {
  const int width = 50, height = 30, stride = 11;
  const auto page = makeBitmap(width, height, 9);
  std::vector<uint8_t> padded(size_t(stride) * height, 0x5A);
  for (int y = 0; y < height; ++y)
    std::copy_n(&page[size_t(y) * 7], 7, &padded[size_t(y) * stride]);
  std::string a, b;
  encodeCCITTG4(a, page.data(), width, height);
  encodeCCITTG4(b, padded.data(), width, height, stride);
  EXPECT_EQ(a, b);
}

// Group 3 data built by hand: width 16, rows white 5 black 3 white 8, then
// all black.
TEST(Fax, Group3OneAndTwoDimensional) {
  const std::string eol = "000000000001";
  const std::string row1 =
      "1100"
      "10"
      "10011";  // W5 B3 W8
  const std::string row2 =
      "00110101"
      "0000010111";  // W0 B16
  std::string decoded;

  // K = 0, EOL before each row, RTC at the end; black stored as 1.
  std::string g31d = bitsToBytes(eol + row1 + eol + row2 + eol + eol + eol);
  decodeCCITT(decoded, u8(g31d), g31d.size(), 16, 0, 0, false, true);
  EXPECT_EQ(decoded, std::string("\x07\x00\xFF\xFF", 4));

  // K = 1: EOL + tag 1 (one-dimensional), then EOL + tag 0 and the second
  // row in horizontal mode (W0 B16), then RTC.
  const std::string row2in2d =
      "001"
      "00110101"
      "0000010111";
  std::string g32d = bitsToBytes(eol + "1" + row1 + eol + "0" + row2in2d + eol + "1" + eol + "1");
  decodeCCITT(decoded, u8(g32d), g32d.size(), 16, 0, 1, false, true);
  EXPECT_EQ(decoded, std::string("\x07\x00\xFF\xFF", 4));

  // Compression 2 style: no EOLs, rows start on byte boundaries.
  std::string mh = bitsToBytes(row1 + "00000") + bitsToBytes(row2);
  decodeCCITT(decoded, u8(mh), mh.size(), 16, 2, 0, true, true);
  EXPECT_EQ(decoded, std::string("\x07\x00\xFF\xFF", 4));
  // fill bits before an EOL are skipped
  std::string filled = bitsToBytes("0000" + eol + row1 + "000000000" + eol + row2);
  decodeCCITT(decoded, u8(filled), filled.size(), 16, 2, 0, false, true);
  EXPECT_EQ(decoded, std::string("\x07\x00\xFF\xFF", 4));
}

TEST(Fax, HostileInputStopsCleanly) {
  struct Case {
    const char* name;
    std::string bits;
    int rows, K;
    size_t expectRows;
  };
  const Case cases[] = {
      // a run far beyond any row end
      {"run past row",
       "001"
       "000000011111000000011111000000011111"
       "0111",
       1, -1, 0},
      // garbage code
      {"no code",
       "0000001"
       "0000001"
       "00000001",
       1, -1, 0},
      // data ends inside a row: nothing returned
      {"truncated",
       "001"
       "1100",
       3, -1, 0},
      // one good row, then an error
      {"good then bad",
       "1"
       "0000001"
       "0000001",
       5, -1, 1},
      {"empty", "", 4, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = bitsToBytes(c.bits), decoded;
    decodeCCITT(decoded, u8(data), data.size(), 16, c.rows, c.K, false, false);
    EXPECT_EQ(decoded.size(), c.expectRows * 2);
  }
  // Bad widths give nothing.
  std::string data = bitsToBytes("1111"), decoded = "x";
  decodeCCITT(decoded, u8(data), data.size(), 0, 1, -1, false, false);
  EXPECT_TRUE(decoded.empty());
  decodeCCITT(decoded, u8(data), data.size(), maxFaxColumns + 1, 1, -1, false, false);
  EXPECT_TRUE(decoded.empty());
  // A 1-bit-per-row stream with no row count stops at the byte limit.
  std::string v0s(4096, char(0xFF));
  decodeCCITT(decoded, u8(v0s), v0s.size(), 8000, 0, -1, false, false, 100000);
  EXPECT_LE(decoded.size(), 100000u);
  EXPECT_EQ(decoded.size() % 1000, 0u);
  EXPECT_GT(decoded.size(), 0u);
}

// Codes that end beyond the row (some encoders write them): read as libtiff
// reads them, the runs ending beyond the row dropped and the rest white;
// the next row is coded against that. Strict decoding refuses them.
TEST(Fax, CodesPastTheRowEndAreDroppedAndStrictDecodingRefusesThem) {
  struct Case {
    const char* name;
    std::string bits;
    int rows, K;
    std::string expect;  // 16-pixel rows, white as 1 bits
  };
  const std::string eol = "000000000001";
  const Case cases[] = {
      // 1-D: W66 from an EOL
      {"1-D run past row", eol + "11011" + "0111", 1, 0, "\xFF\xFF"},
      // 1-D: W5 B3 W16 ends at 24
      {"1-D sum past row",
       "1100"
       "10"
       "101010",
       1, 0, "\xF8\xFF"},
      // VR3 on the all-white reference (b1 = 16) ends at 19
      {"vertical past row", "0000011", 1, -1, "\xFF\xFF"},
      // horizontal W16 B16 from 0: both runs end beyond
      {"horizontal past row",
       "001"
       "101010"
       "0000010111",
       1, -1, "\xFF\xFF"},
      // H(W2 B3) H(W5 B8): the black run from 10 ends at 18, so the row is
      // black 2..4 only; the next row, V0 V0 V0 V0 against it, is black
      // 2..4 and 10..15 (an odd change count gets a zero black run)
      {"black run past row, V0 row after",
       "001"
       "0111"
       "10"
       "001"
       "1100"
       "000101"
       "1111",
       2, -1, std::string("\xC7\xFF\xC7\xC0", 4)},
      // H(W10 B6) is black 10..15; then V0 at 10 and VR1 at 17: the black
      // run ends past the row, so the row is white
      {"V0 then vertical past row",
       "001"
       "00111"
       "0010"
       "1"
       "011",
       2, -1, "\xFF\xC0\xFF\xFF"},
      // H(W10 B1) V0 is black at 10; then V0 at 10 and VL2 at 9, before
      // a0: a coding error, which ends the decoding after the first row
      {"V0 then vertical before a0",
       "001"
       "00111"
       "010"
       "1"
       "1"
       "000010"
       "1111",
       2, -1, "\xFF\xDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = bitsToBytes(c.bits);
    std::string decoded;
    decodeCCITT(decoded, u8(data), data.size(), 16, c.rows, c.K, false, false);
    EXPECT_EQ(decoded, c.expect);
    if (c.K < 0) {
      EXPECT_FALSE(decodesStrictlyAsGroup4(u8(data), data.size(), 16, c.rows));
    }
  }
}

// The strict check accepts exactly the data a page codes, nothing short,
// long or with fill between rows.
TEST(Fax, StrictGroup4CheckAcceptsOnlyExactData) {
  const int width = 203, height = 61;
  const auto page = makeBitmap(width, height, 17);
  std::string coded;
  encodeCCITTG4(coded, page.data(), width, height);
  const std::string eofb = bitsToBytes("000000000001000000000001");
  EXPECT_TRUE(decodesStrictlyAsGroup4(u8(coded), coded.size(), width, height));
  // Padding after the data, or no EOFB, is what files hold.
  std::string padded = coded + std::string(5, '\0');
  EXPECT_TRUE(decodesStrictlyAsGroup4(u8(padded), padded.size(), width, height));
  // 64 white rows of 16 are one V0 bit each: EOFB starts on a byte.
  const int whiteRows = 64;
  const std::string white(size_t(2) * whiteRows, char(0xFF));
  std::string noEofb;
  encodeCCITTG4(noEofb, u8(white), 16, whiteRows);
  ASSERT_EQ(noEofb.substr(noEofb.size() - 3), eofb);
  noEofb.resize(noEofb.size() - 3);
  EXPECT_TRUE(decodesStrictlyAsGroup4(u8(noEofb), noEofb.size(), 16, whiteRows));
  // Rows missing or left over, the data cut, an EOL between rows, garbage.
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), coded.size(), width, height + 1));
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), coded.size(), width, height - 1));
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), coded.size() / 2, width, height));
  const std::string eolRow = bitsToBytes(
      "1"
      "000000000001"
      "1"
      "000000000001000000000001");
  std::string decoded;
  decodeCCITT(decoded, u8(eolRow), eolRow.size(), 16, 2, -1, false, false);
  EXPECT_EQ(decoded.size(), 4u);
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(eolRow), eolRow.size(), 16, 2));
  std::string garbage = noEofb + bitsToBytes(
                                     "0000001"
                                     "0000001");
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(garbage), garbage.size(), 16, whiteRows));
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), coded.size(), 0, height));
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), coded.size(), width, 0));
}

TEST(Fax, StreamOverloadsMatch) {
  const auto page = makeBitmap(200, 50, 11);
  std::ostringstream os;
  encodeCCITTG4(os, page.data(), 200, 50);
  std::string coded;
  encodeCCITTG4(coded, page.data(), 200, 50);
  EXPECT_EQ(os.str(), coded);
  std::istringstream is(coded);
  std::string a, b;
  decodeCCITT(a, is, 200, 50, -1, false, false);
  decodeCCITT(b, u8(coded), coded.size(), 200, 50, -1, false, false);
  EXPECT_EQ(a, b);
}

// A P4 file's rows (1 = black), or nothing.
std::vector<uint8_t> readP4(const std::string& path, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  width = height = 0;
  in >> magic >> width >> height;
  in.get();
  if (magic != "P4" || width <= 0 || height <= 0)
    return {};
  std::vector<uint8_t> rows(size_t((width + 7) / 8) * size_t(height));
  in.read(reinterpret_cast<char*>(rows.data()), std::streamsize(rows.size()));
  return in ? rows : std::vector<uint8_t>{};
}

// The independent decoder: fax2tiff reads the raw Group 4 strip.
TEST(Fax, Group4StripDecodesWithFax2tiff) {
  const int width = 1728, height = 300;
  const auto page = makeBitmap(width, height, 21);
  std::string coded;
  encodeCCITTG4(coded, page.data(), width, height);
  const std::string dir = testing::TempDir();
  const std::string raw = dir + "/g4strip.raw", tif = dir + "/g4strip.tif",
                    pbm = dir + "/g4strip.pbm";
  std::ofstream(raw, std::ios::binary) << coded;
  const std::string cmd = "fax2tiff -4 -M -X " + std::to_string(width) + " -o " + tif + " " + raw +
                          " 2>/dev/null && /usr/bin/convert " + tif + " " + pbm;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = readP4(pbm, w, h);
  ASSERT_FALSE(pixels.empty());
  ASSERT_EQ(w, width);
  // fax2tiff counts the EOFB as one more (white) row
  ASSERT_TRUE(h == height || h == height + 1) << h;
  // PBM: 1 = black; ours: 0 = black.
  for (auto& b : pixels)
    b = uint8_t(~b);
  EXPECT_TRUE(samePixels(pixels.data(), page.data(), width, height));
}

// A Group 4 strip that libtiff coded (text, speckle and rules on a page
// wider than the longest run code, so runs of both colours need make-up
// codes of every length), cut after every byte. The whole strip decodes to
// libtiff's pixels and passes the strict check; a cut strip decodes to
// whole rows that are libtiff's first rows, and the strict check refuses
// every cut that loses a bit of the last row's codes (all but the last
// three bytes, which may hold nothing but EOFB).
TEST(Fax, Group4StripCutAnywhereGivesLibtiffsFirstRows) {
  using namespace testsupport;
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/tiffcp", "/usr/bin/tiffinfo");
  const TempDir scratch;
  const std::string dir = scratch.path();
  const int width = 2900, height = 40;
  ASSERT_EQ(runCommand("cd '" + dir + "' && " + kConvert + " -size " + std::to_string(width) + "x" +
                       std::to_string(height) +
                       " xc:white -font DejaVu-Serif -pointsize 11 -fill black"
                       " -annotate +20+25 'the scan of a fax page 0123456789 and more words'"
                       " -draw 'rectangle 700,3 2890,9' -draw 'rectangle 0,30 1000,33'"
                       " -seed 3 -attenuate 0.05 +noise Impulse -monochrome page.pbm"
                       " && " +
                       kConvert +
                       " page.pbm page.tif && tiffcp -c g4 -r 100000 page.tif g4.tif"
                       " && tiffcp -c none g4.tif plain.tif && " +
                       kConvert + " plain.tif plain.pbm"),
            0);
  int w = 0, h = 0;
  const std::vector<uint8_t> expected = readP4(dir + "/plain.pbm", w, h);
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  std::string strip;
  ASSERT_TRUE(tifftest::firstStrip(dir + "/g4.tif", strip));
  // The coded colours as the PBM's bits (1 = black) show them.
  const std::string report = capture("tiffinfo '" + dir + "/g4.tif'");
  const bool blackIs1 = report.find("min-is-white") != std::string::npos;
  ASSERT_TRUE(blackIs1 || report.find("min-is-black") != std::string::npos) << report;

  const size_t rowBytes = size_t(width + 7) / 8;
  std::string decoded;
  decodeCCITT(decoded, u8(strip), strip.size(), width, height, -1, false, blackIs1);
  ASSERT_EQ(decoded.size(), expected.size());
  EXPECT_TRUE(samePixels(u8(decoded), expected.data(), width, height));
  EXPECT_TRUE(decodesStrictlyAsGroup4(u8(strip), strip.size(), width, height));
  std::vector<uint8_t> rows(expected.size());
  testing::internal::CaptureStderr();  // the decoder's notes on the cut rows
  for (size_t size = 0; size < strip.size(); ++size) {
    SCOPED_TRACE(size);
    decodeCCITT(decoded, u8(strip), size, width, height, -1, false, blackIs1);
    const int got = int(decoded.size() / rowBytes);
    ASSERT_EQ(decoded.size(), size_t(got) * rowBytes);
    ASSERT_TRUE(samePixels(u8(decoded), expected.data(), width, got));
    // The same rows straight into place; the rows after them untouched.
    std::fill(rows.begin(), rows.end(), uint8_t(0x5A));
    ASSERT_EQ(
        decodeCCITT(rows.data(), rowBytes, u8(strip), size, width, height, -1, false, blackIs1),
        got);
    ASSERT_TRUE(samePixels(rows.data(), expected.data(), width, got));
    ASSERT_TRUE(std::all_of(rows.begin() + std::ptrdiff_t(size_t(got) * rowBytes), rows.end(),
                            [](uint8_t b) { return b == 0x5A; }));
    if (size + 3 < strip.size()) {
      ASSERT_LT(got, height);
      ASSERT_FALSE(decodesStrictlyAsGroup4(u8(strip), size, width, height));
    }
  }
  testing::internal::GetCapturedStderr();
}

// A row whose last code ends in 0 bits that the data lacks: reading zeros
// past the end would complete it, but the row is not in the data.
TEST(Fax, ARowCompletedOnlyPastTheDataEndIsNotDecoded) {
  // Six white rows (V0), then white 13 and black 3 (horizontal mode), the
  // final 0 of whose code starts the third byte.
  const std::string coded = bitsToBytes("111111  001 000011 10");
  ASSERT_EQ(coded.size(), 3u);
  std::string decoded;
  decodeCCITT(decoded, u8(coded), coded.size(), 16, 7, -1, false, true);
  EXPECT_EQ(bytesToBits(decoded.substr(12)), "0000000000000111");
  EXPECT_TRUE(decodesStrictlyAsGroup4(u8(coded), coded.size(), 16, 7));
  decodeCCITT(decoded, u8(coded), 2, 16, 7, -1, false, true);
  EXPECT_EQ(decoded.size(), 12u);
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), 2, 16, 7));
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), 2, 16, 6));  // the rest is no padding
}

// Zero-length runs in the reference row: a change followed by an equal one
// is never b1, so V0 codes after it step past both. fax2tiff (libtiff)
// reads the hand-made strip as we do. PDF viewers decode row 1 to pixels
// (all white), so row 2's first V0 ends their row: the strict check
// refuses the strip.
TEST(Fax, ZeroLengthRunsInTheReferenceRow) {
  using namespace testsupport;
  LUMBO_REQUIRE_TOOLS("/usr/bin/fax2tiff", kConvert);
  const std::string coded = bitsToBytes(
      // row 1, changes 5 5 9 9 16: H white 5 black 0, H white 4 black 0, V0
      "001 1100 0000110111  001 1011 0000110111  1"
      // row 2, changes 5 9 16: V0 V0 V0 (b1 = 5, 9, 16)
      "1 1 1"
      // row 3, changes 5 5 9 16: V0, H black 0 white 4, V0
      "1  001 0000110111 1011  1"
      // row 4, changes 5 16: V0 V0 (b1 = 5, 16)
      "1 1"
      "000000000001000000000001");
  const int width = 16, height = 4;
  const TempDir scratch;
  const std::string raw = scratch.file("zero.raw"), tif = scratch.file("zero.tif"),
                    pbm = scratch.file("zero.pbm");
  writeFile(raw, coded);
  ASSERT_EQ(runCommand("fax2tiff -4 -M -X 16 -o '" + tif + "' '" + raw + "' 2>/dev/null && " +
                       kConvert + " '" + tif + "' '" + pbm + "'"),
            0);
  int w = 0, h = 0;
  const std::vector<uint8_t> expected = readP4(pbm, w, h);
  ASSERT_EQ(w, width);
  ASSERT_GE(h, height);  // fax2tiff may count the EOFB as a row
  std::string decoded;
  decodeCCITT(decoded, u8(coded), coded.size(), width, height, -1, false, true);
  ASSERT_EQ(decoded.size(), size_t(2 * height));
  EXPECT_TRUE(samePixels(u8(decoded), expected.data(), width, height));
  EXPECT_EQ(bytesToBits(decoded),
            "0000000000000000"
            "0000011110000000"
            "0000000001111111"
            "0000011111111111");
  EXPECT_FALSE(decodesStrictlyAsGroup4(u8(coded), coded.size(), width, height));
}

// Codes that no encoder following T.6 writes and that PDF viewers read
// otherwise than libtiff and we do: runs of no pixels (a change at the
// place of the one before it) in every way a code can make one, and a pass
// to the row end. Each is refused by the strict check, though the lenient
// decoder reads every row; next to the codes that look alike but change
// the colour where they say: a row that starts black, a second run of none
// on the row end, a first run of none after a pass.
TEST(Fax, StrictCheckRefusesLaxCodes) {
  // Width 16. Codes: H 001, V0 1, VL2 000010, P 0001; white 0 00110101,
  // 4 1011, 5 1100, 16 101010; black 0 0000110111, 2 11, 4 011.
  // Row "4 6": changes 4 6 16 (H white 4 black 2, V0), a reference with
  // a short black run.
  const std::string blackAt4 = "001 1011 11  1";
  struct Case {
    const char* name;
    std::string bits;
    int rows;
    bool strict;
  } const cases[] = {
      {"white 0 black 0 at the row start", "001 00110101 0000110111  001 1100 011  1", 1, false},
      {"vertical code onto the change before", blackAt4 + "1 000010 1", 2, false},
      {"first run of none after a change", "001 1011 011  001 00110101 011  1", 1, false},
      {"second run of none before the row end", "001 1011 0000110111  001 1011 011  1", 1, false},
      {"pass to the row end", blackAt4 + "1 1 0001", 2, false},
      {"row starting black", "001 00110101 011  1", 1, true},
      {"second run of none on the row end", "001 101010 0000110111", 1, true},
      {"first run of none after a pass", blackAt4 + "0001 001 00110101 11  1", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string coded = bitsToBytes(c.bits + "000000000001000000000001");
    std::string decoded;
    decodeCCITT(decoded, u8(coded), coded.size(), 16, c.rows, -1, false, true);
    EXPECT_EQ(decoded.size(), size_t(2 * c.rows));
    EXPECT_EQ(decodesStrictlyAsGroup4(u8(coded), coded.size(), 16, c.rows), c.strict);
    // Painting on the way judges alike, and paints what the decoder gives.
    std::string painted(decoded.size(), '\0'), plain;
    decodeCCITT(plain, u8(coded), coded.size(), 16, c.rows, -1, false, false);
    EXPECT_EQ(decodesStrictlyAsGroup4(u8(coded), coded.size(), 16, c.rows,
                                      reinterpret_cast<uint8_t*>(&painted[0]), 2),
              c.strict);
    if (c.strict) {
      EXPECT_EQ(painted, plain);
    }
  }
}

// --- LZW -------------------------------------------------------------------

// A plain LZW encoder for the tests (most significant bit first).
std::string lzwEncode(const std::string& input, int earlyChange) {
  std::string out;
  uint64_t acc = 0;
  int n = 0;
  auto put = [&](unsigned code, int width) {
    acc = (acc << width) | code;
    n += width;
    while (n >= 8) {
      n -= 8;
      out.push_back(char(acc >> n));
    }
  };
  std::vector<std::vector<int>> next;  // trie: next[code][byte]
  auto reset = [&] { next.assign(258, std::vector<int>(256, -1)); };
  reset();
  int width = 9;
  put(256, width);
  int w = -1;
  // The decoder's table is one entry behind the encoder's.
  auto grow = [&] {
    const int size = int(next.size()) - 1;
    width = size >= 2048 - earlyChange   ? 12
            : size >= 1024 - earlyChange ? 11
            : size >= 512 - earlyChange  ? 10
                                         : 9;
  };
  for (unsigned char c : input) {
    if (w < 0) {
      w = c;
      continue;
    }
    if (next[w][c] >= 0) {
      w = next[w][c];
      continue;
    }
    put(unsigned(w), width);
    next[w][c] = int(next.size());
    next.emplace_back(256, -1);
    grow();
    w = c;
    if (next.size() >= 4094) {
      put(256, width);
      reset();
      width = 9;
    }
  }
  if (w >= 0) {
    put(unsigned(w), width);
    next.emplace_back(256, -1);
    grow();
  }
  put(257, width);
  if (n)
    out.push_back(char(acc << (8 - n)));
  return out;
}

TEST(LZW, KnownStreams) {
  // 256, 65, 66, 258, 257 as 9-bit codes -> ABAB
  std::string data = bitsToBytes(
      "100000000"
      "001000001"
      "001000010"
      "100000010"
      "100000001");
  std::string out;
  EXPECT_TRUE(decodeLZW(out, u8(data), data.size(), 1, false));
  EXPECT_EQ(out, "ABAB");
  // a code equal to the next free entry repeats the previous string + its first byte
  data = bitsToBytes(
      "100000000"
      "001000001"
      "100000010"
      "100000001");
  out.clear();
  EXPECT_TRUE(decodeLZW(out, u8(data), data.size(), 1, false));
  EXPECT_EQ(out, "AAA");
  // the same first stream least significant bit first
  std::string lsb;
  {
    const unsigned codes[] = {256, 65, 66, 258, 257};
    uint64_t acc = 0;
    int n = 0;
    for (unsigned c : codes) {
      acc |= uint64_t(c) << n;
      n += 9;
    }
    for (; n > 0; n -= 8, acc >>= 8)
      lsb.push_back(char(acc & 0xFF));
  }
  out.clear();
  EXPECT_TRUE(decodeLZW(out, u8(lsb), lsb.size(), 0, true));
  EXPECT_EQ(out, "ABAB");
  // the stream overload
  std::istringstream is(
      bitsToBytes("100000000"
                  "001000001"
                  "001000010"
                  "100000010"
                  "100000001"));
  std::ostringstream os;
  EXPECT_TRUE(decodeLZW(os, is, 1, false));
  EXPECT_EQ(os.str(), "ABAB");
}

TEST(LZW, BadCodes) {
  std::string out;
  // right after a clear code there is no previous string for code 258
  std::string data = bitsToBytes(
      "100000000"
      "100000010"
      "001000001"
      "001000001"
      "001000001"
      "100000001");
  EXPECT_FALSE(decodeLZW(out, u8(data), data.size(), 1, false));
  // a code far beyond the table in the middle of the data
  data = bitsToBytes(
      "100000000"
      "001000001"
      "111111111"
      "001000001"
      "001000001"
      "100000001");
  out.clear();
  EXPECT_FALSE(decodeLZW(out, u8(data), data.size(), 1, false));
  EXPECT_EQ(out, "A");
  // the same bad code as the last thing in the data counts as the end
  data = bitsToBytes(
      "100000000"
      "001000001"
      "111111111");
  out.clear();
  EXPECT_TRUE(decodeLZW(out, u8(data), data.size(), 1, false));
  // data that simply stops without end-of-information
  data = bitsToBytes(
      "100000000"
      "001000001"
      "001000010");
  out.clear();
  EXPECT_TRUE(decodeLZW(out, u8(data), data.size(), 1, false));
  EXPECT_EQ(out, "AB");
}

TEST(LZW, RoundTripsAcrossWidthsAndResets) {
  std::mt19937 rng(7);
  std::string input;
  for (int i = 0; i < 200000; ++i)
    input.push_back(char('a' + (rng() % 7 == 0 ? rng() % 26 : i % 5)));
  for (int early : {0, 1}) {
    SCOPED_TRACE(early);
    const std::string coded = lzwEncode(input, early);
    std::string out;
    EXPECT_TRUE(decodeLZW(out, u8(coded), coded.size(), early, false));
    EXPECT_EQ(out, input);
    // the output limit keeps exactly that many bytes
    out.clear();
    EXPECT_TRUE(decodeLZW(out, u8(coded), coded.size(), early, false, 1000));
    EXPECT_EQ(out, input.substr(0, 1000));
  }
}

// --- PackBits --------------------------------------------------------------

TEST(PackBits, RunsLiteralsAndRowEnds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    size_t rowLength, rows;
    std::vector<uint8_t> expect;  // starting from all 9
  };
  const Case cases[] = {
      {"run of three", {254, 170}, 4, 1, {170, 170, 170, 9}},
      {"literal", {2, 1, 2, 3}, 3, 1, {1, 2, 3}},
      {"no-op 128", {128, 0, 5}, 2, 1, {5, 9}},
      {"run cut at row end", {253, 7, 0, 1}, 2, 2, {7, 7, 1, 9}},
      {"literal cut at row end", {3, 1, 2, 3, 4, 0, 5}, 2, 2, {1, 2, 5, 9}},
      {"short input", {5, 1, 2}, 4, 1, {1, 2, 9, 9}},
      {"run without value", {250}, 2, 1, {9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rows(c.rowLength * c.rows, 9);
    decodePackBits(rows.data(), c.rowLength, c.rows, c.in.data(), c.in.size());
    EXPECT_EQ(rows, c.expect);
  }
  // stream form with a byte count far beyond the data
  std::istringstream is(std::string("\xFE\xAA", 2));
  std::vector<uint8_t> rows(4, 9);
  decodePackBits(rows.data(), 4, 1, is, size_t(1) << 40);
  EXPECT_EQ(rows, (std::vector<uint8_t>{170, 170, 170, 9}));
}

}  // namespace

}  // namespace lumbo::codecs
