// Codes made by zint, turned, blurred or noised by ImageMagick and written
// in the four pixel layouts scanners deliver; zbarimg reads the same files.
// Whatever zbarimg reads must be read alike, and every fixture here must be
// read with the data zint was given.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "BarDecodeTestSupport.hh"

namespace lumbo::BarDecode {

namespace {

using fixtures::decode;
using fixtures::kZbarimg;
using fixtures::kZint;
using fixtures::quote;
using testsupport::capture;
using testsupport::kConvert;
using testsupport::runCommand;

// ImageMagick arguments of the pixel layouts and their file suffixes.
std::string layoutArgs(const std::string& layout) {
  if (layout == "gray8")
    return "-colorspace gray -depth 8 pgm:";
  if (layout == "gray16")
    return "-colorspace gray -depth 16 pgm:";
  if (layout == "rgb8")
    return "-fill '#204080' -tint 60 -depth 8 -type TrueColor ppm:";
  return "-colorspace gray -threshold 50% pbm:";  // bilevel
}

// "blur" is a Gaussian blur of 0.7 pixels, "blur1.0" one of 1 pixel.
std::string effectArgs(const std::string& effect) {
  if (effect.compare(0, 4, "blur") == 0)
    return "-blur 0x" + (effect.size() > 4 ? effect.substr(4) : std::string("0.7"));
  if (effect == "noise")
    return "-attenuate 0.6 +noise Gaussian -seed 3";
  return "";
}

// zint's symbol with `module` pixels per module (it draws 2 at scale 1).
std::string makeCode(const testsupport::TempDir& dir, const std::string& name,
                     const std::string& zintArgs, int module) {
  const std::string png = dir.file(name + ".png");
  std::ostringstream cmd;
  cmd << kZint << " " << zintArgs << " --scale=" << module / 2.0 << " --height=40 -o " << quote(png)
      << " >/dev/null 2>&1";
  EXPECT_EQ(runCommand(cmd.str()), 0) << cmd.str();
  return png;
}

// The code on a white page, turned by `angle` degrees, with an effect, in
// a pixel layout.
std::string makePage(const testsupport::TempDir& dir, const std::string& name,
                     const std::string& zintArgs, int module, int angle, const std::string& effect,
                     const std::string& layout) {
  const std::string png = makeCode(dir, name, zintArgs, module);
  const std::string page = dir.file(name + ".pnm");
  const std::string cmd = std::string(kConvert) + " " + quote(png) +
                          " -bordercolor white -border 40 -background white -rotate " +
                          std::to_string(angle) + " " + effectArgs(effect) + " " +
                          layoutArgs(layout) + quote(page);
  EXPECT_EQ(runCommand(cmd), 0) << cmd;
  return page;
}

// zbarimg's readings as ours would name them: EAN-13 with a leading 0 is
// UPC-A, check digits are not part of EAN/UPC codes.
std::set<std::string> zbarReadings(const std::string& file) {
  std::set<std::string> out;
  std::istringstream lines(capture(std::string(kZbarimg) + " -q " + quote(file) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    const std::string type = line.substr(0, colon);
    std::string text = line.substr(colon + 1);
    if (type == "EAN-13" && text.size() == 13 && text[0] == '0')
      out.insert("upca:" + text.substr(1, 11));
    else if (type == "EAN-13" && text.size() == 13)
      out.insert("ean13:" + text.substr(0, 12));
    else if (type == "EAN-8" && text.size() == 8)
      out.insert("ean8:" + text.substr(0, 7));
    else if (type == "CODE-128")
      out.insert("code128:" + text);
    else if (type == "CODE-39")
      out.insert("code39:" + text);
    else if (type == "I2/5")
      out.insert("code25:" + text);
    else
      out.insert(type + ":" + text);
  }
  return out;
}

struct Fixture {
  const char* zint;  // symbology and data
  const char* expected;
  int module;
  int angle;
  const char* effect;
  const char* layout;
};

// Each symbology, module width, quarter turn, small turn, effect and layout
// at least once.
const Fixture kFixtures[] = {
    {"-b EANX -d 501234567890", "ean13:501234567890", 1, 0, "clean", "gray8"},
    {"-b EANX -d 9638507", "ean8:9638507", 2, 90, "clean", "rgb8"},
    {"-b UPCA -d 03600029145", "upca:03600029145", 3, 180, "blur", "gray16"},
    {"-b CODE128 --esc -d 'LUMBO\\x01SET-A'", "code128:LUMBO\x01SET-A", 2, 270, "clean", "bilevel"},
    {"-b CODE128 -d 'Lumbo set b'", "code128:Lumbo set b", 2, -5, "clean", "gray8"},
    {"-b CODE128 -d 20261214183000", "code128:20261214183000", 1, 0, "noise", "rgb8"},
    {"-b CODE39 -d 'LUMBO-39 $/+%'", "code39:LUMBO-39 $/+%", 3, 5, "noise", "gray16"},
    {"-b C25INTER -d 0123456789", "code25:0123456789", 4, 90, "blur", "bilevel"},
    {"-b EANX -d 400638133393", "ean13:400638133393", 4, -5, "noise", "bilevel"},
};

// The fixture's page and what it says about it in a failure message.
std::string pageOf(const testsupport::TempDir& dir, const std::string& name, const Fixture& f,
                   std::string& what) {
  what = std::string(f.zint) + " module " + std::to_string(f.module) + " angle " +
         std::to_string(f.angle) + " " + f.effect + " " + f.layout;
  return makePage(dir, name, f.zint, f.module, f.angle, f.effect, f.layout);
}

// Each fixture must give its expected reading and nothing else.
void expectReadOnlyAsExpected(const Fixture* first, const Fixture* last) {
  testsupport::TempDir dir;
  int index = 0;
  for (const Fixture* f = first; f != last; ++f) {
    std::string what;
    const std::string page = pageOf(dir, "only" + std::to_string(index++), *f, what);
    EXPECT_EQ(decode(fixtures::readImage(page)), std::vector<std::string>{f->expected}) << what;
  }
}

TEST(ZintCodes, ReadLikeZbarimgInEveryLayoutAndTurn) {
  LUMBO_REQUIRE_TOOLS(kZint);
  LUMBO_REQUIRE_TOOLS(kConvert);
  LUMBO_REQUIRE_TOOLS(kZbarimg);
  testsupport::TempDir dir;
  int index = 0;
  for (const Fixture& f : kFixtures) {
    std::string what;
    const std::string page = pageOf(dir, "code" + std::to_string(index++), f, what);
    const std::vector<std::string> ours = decode(fixtures::readImage(page));
    EXPECT_EQ(ours, std::vector<std::string>{f.expected}) << what;
    for (const std::string& z : zbarReadings(page))
      EXPECT_NE(std::find(ours.begin(), ours.end(), z), ours.end())
          << what << ": zbarimg reads " << z;
  }
}

// Every symbol of each table once, in codes stacked on one page.
TEST(ZintCodes, EverySymbolOfEveryTable) {
  LUMBO_REQUIRE_TOOLS(kZint);
  LUMBO_REQUIRE_TOOLS(kConvert);
  testsupport::TempDir dir;
  std::string printable, control;
  for (int c = 32; c < 127; ++c)
    printable += char(c);
  for (int c = 1; c < 32; ++c)
    control += char(c);
  std::string pairs;
  for (int i = 0; i < 100; ++i)
    pairs += char('0' + i / 10) + std::string(1, char('0' + i % 10));
  // zint takes up to 60 symbols per code.
  const std::vector<std::pair<std::string, std::string>> code128Data = {
      {"b1", printable.substr(0, 48)}, {"b2", printable.substr(48)}, {"a", "A" + control},
      {"c1", pairs.substr(0, 100)},    {"c2", pairs.substr(100)},
  };
  std::vector<std::string> codes, expected;
  auto add = [&](const std::string& zintArgs, const std::string& reading) {
    codes.push_back(makeCode(dir, "t" + std::to_string(codes.size()), zintArgs, 2));
    expected.push_back(reading);
  };
  for (const auto& data : code128Data) {
    testsupport::writeFile(dir.file(data.first), data.second);
    add("-b CODE128 -i " + quote(dir.file(data.first)), "code128:" + data.second);
  }
  add("-b CODE39 -d '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%'",
      "code39:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%");
  add("-b C25INTER -d 01234567891032547698", "code25:01234567891032547698");
  // EAN-13 with each first digit (0 makes it UPC-A), digits spread over
  // both halves and both left-hand sets.
  for (int d = 0; d < 10; ++d) {
    std::string data(1, char('0' + d));
    for (int k = 1; k < 12; ++k)
      data += char('0' + (d * 3 + k * 7) % 10);
    add("-b EANX -d " + data, d == 0 ? "upca:" + data.substr(1) : "ean13:" + data);
  }
  add("-b EANX -d 4711230", "ean8:4711230");
  add("-b EANX -d 8965214", "ean8:8965214");

  std::string cmd = std::string(kConvert) + " -background white";
  for (const std::string& png : codes)
    cmd += " \\( " + quote(png) + " -bordercolor white -border 24 \\)";
  const std::string page = dir.file("all.pgm");
  cmd += " -gravity west -append -colorspace gray -depth 8 " + quote(page);
  ASSERT_EQ(runCommand(cmd), 0) << cmd;
  std::vector<std::string> ours = decode(fixtures::readImage(page));
  std::sort(expected.begin(), expected.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, expected);
}

// Interleaved 2 of 5 has no check digit, and a bar pattern that leaves
// off after a wide bar, a narrow space and a narrow bar looks like its stop.
// A scan line that enters or leaves a turned code through the top or
// bottom of its bars read such a part as a code of its own: the first
// digits ("2852699673" of "285269967356"), or the last ones read from the
// upside-down side. Only the whole code may come out.
TEST(ZintCodes, TurnedInterleavedTwoOfFiveReadWholeOnly) {
  LUMBO_REQUIRE_TOOLS(kZint);
  LUMBO_REQUIRE_TOOLS(kConvert);
  const Fixture cases[] = {
      // Also read "2852699673", "52621545", "7746789348" and "123094".
      {"-b C25INTER -d 285269967356", "code25:285269967356", 2, 4, "clean", "gray8"},
      {"-b C25INTER -d 5262154554041481", "code25:5262154554041481", 4, 175, "clean", "rgb8"},
      {"-b C25INTER -d 357746789348", "code25:357746789348", 4, 175, "clean", "gray8"},
      {"-b C25INTER -d 123094146544", "code25:123094146544", 4, 5, "blur", "rgb8"},
  };
  expectReadOnlyAsExpected(std::begin(cases), std::end(cases));
}

// EAN with 2-pixel modules, blurred and turned a little, as a scanner at
// 200 dpi delivers a label: rounding each element width on its own misread
// most of them, and blur hid the edges of single modules next to wide bars.
TEST(ZintCodes, BlurredTurnedEanWithTwoPixelModules) {
  LUMBO_REQUIRE_TOOLS(kZint);
  LUMBO_REQUIRE_TOOLS(kConvert);
  const Fixture cases[] = {
      {"-b EANX -d 501234567890", "ean13:501234567890", 2, 5, "blur", "gray8"},
      {"-b EANX -d 9638507", "ean8:9638507", 2, -5, "blur", "rgb8"},
      {"-b EANX -d 400638133393", "ean13:400638133393", 2, -5, "blur1.0", "gray16"},
      {"-b EANX -d 4711230", "ean8:4711230", 2, 5, "blur1.0", "gray8"},
      {"-b UPCA -d 03600029145", "upca:03600029145", 2, -5, "blur1.0", "rgb8"},
  };
  expectReadOnlyAsExpected(std::begin(cases), std::end(cases));
}

TEST(ZintCodes, EanReadUpsideDownOnlyWhenReverseIsAllowed) {
  LUMBO_REQUIRE_TOOLS(kZint);
  LUMBO_REQUIRE_TOOLS(kConvert);
  testsupport::TempDir dir;
  const std::string png = makeCode(dir, "ean", "-b EANX -d 501234567890", 2);
  for (int angle : {0, 180}) {
    const std::string page = dir.file("ean" + std::to_string(angle) + ".pgm");
    ASSERT_EQ(runCommand(std::string(kConvert) + " " + quote(png) +
                         " -bordercolor white -border 30 -rotate " + std::to_string(angle) +
                         " -colorspace gray -depth 8 " + quote(page)),
              0);
    const Image image = fixtures::readImage(page);
    EXPECT_EQ(decode(image, 1).size(), angle == 0 ? 1u : 0u) << angle;
    EXPECT_EQ(decode(image, 5), std::vector<std::string>{"ean13:501234567890"}) << angle;
    EXPECT_TRUE(decode(image, 5, "code128").empty());
  }
}

TEST(TextPages, NoCodesInPrintedText) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  testsupport::TempDir dir;
  std::string text;
  for (int line = 0; line < 30; ++line)
    text += "Invoice 2026-12 | total 1234.50 |||| IIll11 ---- page " + std::to_string(line) + "\\n";
  for (int size : {9, 14, 24}) {
    const std::string page = dir.file("text" + std::to_string(size) + ".pgm");
    ASSERT_EQ(runCommand(std::string(kConvert) + " -size 1240x1754 xc:white -font DejaVu-Sans " +
                         "-pointsize " + std::to_string(size) + " -fill black -annotate +60+80 " +
                         quote(text) + " -colorspace gray -depth 8 " + quote(page)),
              0);
    EXPECT_TRUE(decode(fixtures::readImage(page)).empty()) << size;
  }
}

}  // namespace

}  // namespace lumbo::BarDecode
