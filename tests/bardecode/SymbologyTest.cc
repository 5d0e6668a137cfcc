// The scanners and the driver on codes drawn here module by module: the
// Code 128 sets and function symbols, quiet zones, reading directions,
// parts of codes, result order and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "BarDecodeTestSupport.hh"
#include "bardecode/Symbologies.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo::BarDecode {

namespace {

using fixtures::decode;
using fixtures::drawModules;
using fixtures::modulesOf;

// Code 128 element widths (ISO/IEC 15417) of the symbols used below.
constexpr const char* kStartA = "211412";
constexpr const char* kStartB = "211214";
constexpr const char* kStartC = "211232";
constexpr const char* kStop = "2331112";

std::string code128Modules(std::initializer_list<const char*> symbols) {
  std::string widths;
  for (const char* s : symbols)
    widths += s;
  return modulesOf(widths + kStop);
}

// A stray bar, `quiet` light modules, then the code: the quiet zone is a
// whole token of exactly that width.
std::string afterQuiet(const std::string& code, int quiet) {
  return "111" + std::string(size_t(quiet), '0') + code;
}

std::vector<scanner_result_t> decodeRaw(const Image& image, unsigned directions = 15) {
  DecodeOptions options;
  options.directions = directions;
  return decodeBarcodes(image, options);
}

TEST(Code128, SetsAndFunctionSymbols) {
  struct Case {
    const char* what;
    std::string modules;
    unsigned type;
    std::string text;
  };
  const Case cases[] = {
      // Set C value 5 is the digit pair "05".
      {"set C pair", code128Modules({kStartC, "131222", "122312"}), code128, "05"},
      // FNC1 as the first data symbol marks the code, adding nothing.
      {"leading FNC1", code128Modules({kStartC, "411131", "112232", "321122"}), gs1_128, "12"},
      // Set A 'X', SHIFT, value 65 read in set B ('a'), then 'Y' in set A.
      {"shift", code128Modules({kStartA, "331121", "411311", "121124", "312113", "312113"}),
       code128, "XaY"},
  };
  for (const Case& c : cases) {
    const Image image = drawModules(afterQuiet(c.modules, 12), 1, 10);
    const auto found = decodeRaw(image);
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].type, c.type) << c.what;
    EXPECT_EQ(found[0].code, c.text) << c.what;
    EXPECT_STREQ(type_name(found[0].type), "code128") << c.what;
  }
}

TEST(Code128, FunctionCharactersTwoToFourWarnAndAddNothing) {
  // Start B, 'A', FNC2, 'B', check 21.
  const Image image = drawModules(
      afterQuiet(code128Modules({kStartB, "111323", "411113", "131123", "213212"}), 12), 1, 10);
  testing::internal::CaptureStderr();
  const auto found = decode(image, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(found, (std::vector<std::string>{"code128:AB"}));
  EXPECT_NE(err.find("WARNING: Function charaters for code128 are not yet supported.\n"),
            std::string::npos);
}

TEST(Code128, WrongCheckSymbolIsNoCode) {
  const Image image =
      drawModules(afterQuiet(code128Modules({kStartC, "131222", "122213"}), 12), 1, 10);
  EXPECT_TRUE(decode(image).empty());
}

TEST(Driver, QuietZoneWiderThanSixPixels) {
  const std::string code = code128Modules({kStartC, "131222", "122312"});
  EXPECT_TRUE(decode(drawModules(afterQuiet(code, 6), 1, 10)).empty());
  EXPECT_EQ(decode(drawModules(afterQuiet(code, 7), 1, 10)),
            (std::vector<std::string>{"code128:05"}));
}

// EAN-8 modules of eight digits (check digit included).
std::string ean8Modules(const std::string& digits) {
  static const char* const setA[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                       "0110001", "0101111", "0111011", "0110111", "0001011"};
  std::string out = "101";
  for (size_t i = 0; i < 8; ++i) {
    if (i == 4)
      out += "01010";
    std::string pattern = setA[digits[i] - '0'];
    if (i >= 4)  // set C: the complement
      for (char& m : pattern)
        m = m == '1' ? '0' : '1';
    out += pattern;
  }
  return out + "101";
}

TEST(Driver, CodesNeedAQuietZoneAfterThemToo) {
  // A bar two modules after the code's last bar: the line may not hold all
  // of the symbol, or the symbol runs into other print. Twelve are enough.
  const std::string star = "131131311", nine = "113311311";
  struct Case {
    const char* reading;
    std::string code;
  };
  const Case cases[] = {
      {"code128:05", code128Modules({kStartC, "131222", "122312"})},
      {"code39:9", modulesOf(star + "1" + nine + "1" + star)},
      {"ean8:9638507", ean8Modules("96385074")},
      {"code25:1212", modulesOf("1111"
                                "3113111133"
                                "3113111133"
                                "311")},
  };
  for (const Case& c : cases)
    for (int after : {2, 12}) {
      const std::string line = afterQuiet(c.code, 12) + std::string(size_t(after), '0') + "11";
      const auto found = decode(drawModules(line, 2, 10));
      EXPECT_EQ(found,
                after == 12 ? std::vector<std::string>{c.reading} : std::vector<std::string>{})
          << c.reading << ", " << after << " light modules after it";
    }
}

TEST(Ean, EightDigitCodesHaveTheirLeftHalfInSetA) {
  // 9638507 with its check digit 4; the same with the 6 drawn in set B
  // (the mirror image of its set C pattern), which no EAN-8 has. Its
  // digits still pass the check digit.
  const std::string good = ean8Modules("96385074");
  std::string setB = good;
  setB.replace(3 + 7, 7, "0000101");
  EXPECT_EQ(decode(drawModules(afterQuiet(good, 12), 2, 20)),
            (std::vector<std::string>{"ean8:9638507"}));
  EXPECT_TRUE(decode(drawModules(afterQuiet(setB, 12), 2, 20)).empty());
}

TEST(Driver, PartsOfALongerReadingNearbyAreDropped) {
  // One reading of "12345678" on the bundle at row 40, from x = 100 to 300,
  // and another reading next to it.
  const Sighting whole{scanner_result_t(code25i, "12345678", 100, 40), {40, 100, 300}};
  struct Case {
    const char* what;
    unsigned type;
    const char* code;
    Placement placement;
    bool dropped;
  };
  const Case cases[] = {
      {"its start, a line below", code25i, "1234", {48, 101, 190}, true},
      {"its end, two lines above", code25i, "5678", {24, 210, 304}, true},
      {"its start, read where the line leaves it", code25i, "123456", {56, 95, 250}, true},
      {"the same text", code25i, "12345678", {48, 101, 301}, false},
      {"another type", code39, "1234", {48, 101, 190}, false},
      {"a middle part", code25i, "3456", {48, 150, 250}, false},
      {"three lines away", code25i, "1234", {64, 101, 190}, false},
      {"beside it", code25i, "1234", {48, 320, 410}, false},
  };
  for (const Case& c : cases) {
    const Sighting other{scanner_result_t(c.type, c.code, c.placement.start, c.placement.across),
                         c.placement};
    std::vector<Sighting> sightings{whole, other};
    if (other.placement.across < whole.placement.across)
      std::swap(sightings[0], sightings[1]);
    dropDoubtfulReadings(sightings, 16);
    const bool kept = std::any_of(sightings.begin(), sightings.end(), [&](const Sighting& s) {
      return s.result.code == c.code && s.result.type == c.type &&
             s.placement.across == c.placement.across;
    });
    EXPECT_EQ(!kept, c.dropped) << c.what;
    EXPECT_TRUE(std::any_of(sightings.begin(), sightings.end(), [](const Sighting& s) {
      return s.result.code == "12345678";
    })) << c.what;
  }
}

TEST(Driver, ReadingsOutvotedAtTheSamePlaceAreDropped) {
  // An EAN-13 read on the bundles at rows 8 to 40, once with a digit
  // misread (the check digit can pass for one of ten misreadings).
  auto at = [](const char* code, int across, int shift = 0) {
    return Sighting{scanner_result_t(ean13, code, 100 + shift, across),
                    {across, 100 + shift, 290 + shift}};
  };
  struct Case {
    const char* what;
    std::vector<Sighting> sightings;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"outvoted",
       {at("501234567890", 8), at("501234567890", 16), at("501234567896", 24),
        at("501234567890", 32), at("501234567890", 40)},
       {"501234567890", "501234567890", "501234567890", "501234567890"}},
      {"one against one",
       {at("501234567890", 16), at("501234567896", 24)},
       {"501234567890", "501234567896"}},
      // Two codes side by side are two places.
      {"another place",
       {at("501234567890", 16), at("501234567890", 24, 200), at("501234567896", 24),
        at("501234567890", 32, 200)},
       {"501234567890", "501234567890", "501234567896", "501234567890"}},
  };
  for (const Case& c : cases) {
    std::vector<Sighting> sightings = c.sightings;
    dropDoubtfulReadings(sightings, 16);
    std::vector<std::string> kept;
    for (const Sighting& s : sightings)
      kept.push_back(s.result.code);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(Driver, DirectionsSelectTheReadings) {
  std::string code = afterQuiet(code128Modules({kStartC, "131222", "122312"}), 12);
  std::string mirrored(code.rbegin(), code.rend());
  const Image forward = drawModules(code, 2, 10, 8);
  const Image backward = drawModules(mirrored, 2, 30, 8);
  EXPECT_EQ(decode(forward, 1).size(), 1u);
  EXPECT_TRUE(decode(forward, 4).empty());
  EXPECT_TRUE(decode(backward, 1).empty());
  EXPECT_EQ(decode(backward, 4), (std::vector<std::string>{"code128:05"}));
  // The vertical pass alone finds nothing in a code printed across it.
  EXPECT_TRUE(decode(forward, 10).empty());
}

TEST(Driver, ResultsOnceSortedByTypeThenTextWithFirstPosition) {
  // Code 39 "9" above "12", then the same "9" again: two results, "12"
  // first, "9" at the position of its first (upper) sighting.
  const std::string star = "010010100", nine = "001100100", one = "100100001", two = "001100001";
  auto code39 = [&](std::initializer_list<std::string> chars) {
    std::string widths;
    for (const std::string& c : chars) {
      for (char bit : c)
        widths += bit == '1' ? '3' : '1';
      widths += '1';  // gap
    }
    widths.pop_back();
    return modulesOf(widths);
  };
  const Image top = drawModules(code39({star, nine, star}), 1, 20, 16, 200);
  const Image middle = drawModules(code39({star, one, two, star}), 1, 20, 16, 200);
  Image page = top;
  page.resize(200, 48);
  std::copy(middle.pixelData(), middle.pixelData() + 200 * 16, page.pixelData() + 200 * 16);
  std::copy(top.pixelData(), top.pixelData() + 200 * 16, page.pixelData() + 200 * 32);
  const auto found = decodeRaw(page);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].code, "12");
  EXPECT_EQ(found[1].code, "9");
  // x is where the first bar starts as the tokens count it: the first run
  // of a line comes out one pixel short.
  EXPECT_EQ(found[1].x, 19);
  EXPECT_EQ(found[1].y, 0);
  EXPECT_EQ(found[0].y, 16);
}

// Tokens: a quiet zone, then the elements of `widths` (bar first), then a
// wide space.
token_vector tokens(const std::string& widths, unsigned unit) {
  token_vector t{{false, 20 * unit}};
  bool bar = true;
  for (char w : widths) {
    t.emplace_back(bar, unsigned(w - '0') * unit);
    bar = !bar;
  }
  t.emplace_back(false, 20 * unit);
  return t;
}

TEST(Code39, StartAndStopAloneIsNoCode) {
  // '*' is narrow bar, wide space, narrow, narrow, wide bar, narrow, wide
  // bar, narrow, narrow bar; a narrow gap between characters.
  const std::string star = "131131311", nine = "113311311";
  const code39_t& scanner = code39_t::instance();
  for (unsigned unit : {1u, 2u, 3u}) {
    const token_vector empty = tokens(star + "1" + star, unit);
    token_iterator it = empty.begin();
    EXPECT_FALSE(scanner.scan(it, empty.end(), 0, 0, empty[0].second)) << unit;
    const token_vector one = tokens(star + "1" + nine + "1" + star, unit);
    it = one.begin();
    const scanner_result_t r = scanner.scan(it, one.end(), 5, 6, one[0].second);
    EXPECT_TRUE(r) << unit;
    EXPECT_EQ(r.code, "9");
    EXPECT_EQ(r.type, code39);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    // The scanner stops on the last bar of the stop character.
    EXPECT_EQ(it, one.end() - 2);
  }
}

TEST(Code25i, AtLeastTwoPairsEitherWay) {
  // Start, pairs "12" (bars 10001, spaces 01001 interleaved), stop; narrow
  // 1, wide 3.
  const std::string start = "1111", pair = "3113111133", stop = "311";
  const code25i_t& scanner = code25i_t::instance();
  for (int pairs : {1, 2, 3}) {
    std::string widths = start;
    for (int i = 0; i < pairs; ++i)
      widths += pair;
    widths += stop;
    const std::string mirrored(widths.rbegin(), widths.rend());
    std::string expected;
    for (int i = 0; i < pairs; ++i)
      expected += "12";
    for (bool reversed : {false, true}) {
      const token_vector line = tokens(reversed ? mirrored : widths, 2);
      token_iterator it = line.begin();
      const scanner_result_t r = reversed
                                     ? scanner.reverse_scan(it, line.end(), 0, 0, line[0].second)
                                     : scanner.scan(it, line.end(), 0, 0, line[0].second);
      EXPECT_EQ(bool(r), pairs > 1) << pairs << " pairs, reversed " << reversed;
      if (pairs > 1) {
        EXPECT_EQ(r.code, expected);
      }
    }
  }
}

TEST(Scanners, ShortTokenRunsFailCleanly) {
  // Every prefix of a valid code, each scanner, both directions: no reading
  // and no step past the end.
  // Code 128 "05": quiet zone, 18 elements of symbols, 7 of the stop, space.
  const token_vector full = tokens(std::string(kStartC) + "131222122312" + kStop, 2);
  for (size_t n = 1; n <= full.size(); ++n) {
    const token_vector part(full.begin(), full.begin() + std::ptrdiff_t(n));
    auto run = [&](auto scan) {
      token_iterator it = part.begin();
      const scanner_result_t r = scan(it);
      EXPECT_TRUE(it >= part.begin() && it <= part.end());
      return r;
    };
    const token_iterator e = part.end();
    const unsigned q = part[0].second;
    EXPECT_EQ(
        bool(run([&](token_iterator& it) { return code128_t::instance().scan(it, e, 0, 0, q); })),
        n == full.size())  // down to the stop's final bar and the quiet zone after it
        << n;
    run([&](token_iterator& it) { return code128_t::instance().reverse_scan(it, e, 0, 0, q); });
    run([&](token_iterator& it) { return code39_t::instance().scan(it, e, 0, 0, q); });
    run([&](token_iterator& it) { return code39_t::instance().reverse_scan(it, e, 0, 0, q); });
    run([&](token_iterator& it) { return code25i_t::instance().scan(it, e, 0, 0, q); });
    run([&](token_iterator& it) { return code25i_t::instance().reverse_scan(it, e, 0, 0, q); });
    run([&](token_iterator& it) { return ean_t::instance().scan(it, e, 0, 0, q, 5); });
  }
}

TEST(Driver, HostileImagesAndArguments) {
  DecodeOptions options;
  const Image image = drawModules("1010", 1, 10);
  options.concurrentLines = 0;
  EXPECT_THROW(decodeBarcodes(image, options), std::invalid_argument);
  options.concurrentLines = 3;
  options.lineSkip = 0;
  EXPECT_THROW(decodeBarcodes(image, options), std::invalid_argument);
  options.lineSkip = -5;
  EXPECT_THROW(decodeBarcodes(image, options), std::invalid_argument);
  // Tiny, empty, long and thin images of every layout, random contents.
  const int sizes[][2] = {{0, 0}, {1, 1}, {1, 50}, {50, 1}, {2, 2}, {7, 3}, {600, 2}, {2, 600}};
  const int layouts[][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};
  unsigned seed = 1;
  for (const auto& size : sizes)
    for (const auto& layout : layouts) {
      const Image noise =
          testsupport::makeRandomImage(size[0], size[1], layout[0], layout[1], seed++);
      const int counts[][2] = {{1, 1}, {3, 8}, {1000000000, 1}, {3, 2147483647}};
      for (const auto& count : counts) {
        options.concurrentLines = count[0];
        options.lineSkip = count[1];
        EXPECT_NO_THROW(decodeBarcodes(noise, options));
      }
    }
}

}  // namespace

}  // namespace lumbo::BarDecode
