// Colour and inversion detection on scans ImageMagick makes with scanner
// noise (text pages, photographs, colour marks, negatives), plus the exact
// limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/PageClass.hh"
#include "image/Colorspace.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

// A 320 x 400 page drawn by ImageMagick (`draw` are its arguments between
// the canvas and the noise), read back as rgb8.
Image scan(const std::string& name, const std::string& draw) {
  const std::string path = scratchFile(name + ".ppm");
  const std::string cmd = std::string(kConvert) + " -size 320x400 " + draw +
                          " -seed 5 -attenuate 0.4 +noise Gaussian -depth 8 ppm:" + path;
  int status = 0;
  capture(cmd + " 2>&1", &status);
  Image image;
  if (status != 0 || !readPNM(path, image))
    return Image();
  return image;
}

const char* kText =
    "-font DejaVu-Sans -pointsize 13 -fill black -annotate +20+40 "
    "'Lorem ipsum dolor sit amet\\nconsectetur adipiscing elit\\nsed do eiusmod tempor\\n"
    "incididunt ut labore et\\ndolore magna aliqua'";

// Light regions wider than any stroke on a dark page (a gap between two
// fragments, 40 pixels, across the border of two tiles, and two holes 40
// pixels across), for `-draw`.
const char* kGapAndHoles =
    "-fill white -draw 'rectangle 108,0 148,400 circle 200,330 220,330 circle 40,150 60,150' ";

// A receipt photographed on a dark stone table: light flecks over the
// table (as many as ImageMagick's impulse noise of `flecks` makes), the
// receipt a third of the picture, its lines of dark print.
std::string receiptOnATable(const char* flecks = "0.05") {
  std::string lines = "GROCERY MARKET";
  for (int i = 1; i <= 16; ++i)
    lines += "\\nITEM " + std::to_string(i) + " BLUEBERRY " + std::to_string(i + 1) + ".05";
  return "xc:'#34302c' \\( -size 320x400 xc:black -seed 5 -attenuate " + std::string(flecks) +
         " +noise Impulse -threshold 50% -morphology Dilate Disk:1 -fill '#8a8480' "
         "-opaque white \\) -compose lighten -composite \\( -size 170x290 xc:'#e8e8e4' "
         "-font DejaVu-Sans-Mono "
         "-pointsize 11 -fill '#303030' -annotate +8+16 '" +
         lines + "' -rotate 4 \\) -gravity center -compose over -composite";
}

// Narrow columns of writing in `fill`, by default three filling the page.
std::string columns(const std::string& fill,
                    std::initializer_list<const char*> at = {"+4+20", "+154+20", "+238+20"}) {
  const std::string text =
      "'Lorem ips\\ndolor sit\\namet cons\\nectetur a\\ndipiscing\\nelit sed\\ndo eiusmo\\n"
      "tempor in\\ncididunt\\nut labore\\net dolore\\nmagna ali\\nqua ut en\\nim ad min\\n"
      "im veniam\\nquis nost\\nrud exerc\\nitation u\\nllamco la\\nboris nis\\ni ut aliq'";
  std::string draw = "-font DejaVu-Sans -pointsize 13 -fill '" + fill + "'";
  for (const char* corner : at)
    draw += std::string(" -annotate ") + corner + " " + text;
  return draw;
}

// A negative seen in a screenshot, 640 x 800: light writing on a dark
// ground, four columns twice down, between light bars of dark print, 48
// pixels high, at its top and foot.
std::string negativeBetweenLightBars() {
  const std::string bar = "'Control   GCode Viewer   Terminal   Files   Settings   Extrude'";
  return "xc:gray15 -resize 640x800! " +
         columns("gray80", {"+4+30", "+154+30", "+304+30", "+454+30", "+4+400", "+154+400",
                            "+304+400", "+454+400"}) +
         " -fill white -draw 'rectangle 0,0 640,48 rectangle 0,752 640,800' -pointsize 11"
         " -fill black -annotate +8+16 " +
         bar + " -annotate +8+32 " + bar + " -annotate +8+768 " + bar + " -annotate +8+784 " + bar;
}

std::string kindOf(const char* answer) {
  return answer ? answer : "colour";
}

}  // namespace

TEST(AutoColor, SortsScansAsAPersonWould) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  struct Case {
    const char* name;
    std::string draw;
    const char* expected;
  };
  const Case cases[] = {
      {"letter", std::string("xc:white ") + kText, "bw"},
      {"letter-cream", std::string("xc:'#fbf8f0' ") + kText, "bw"},
      {"photo", "gradient:gray15-gray85 -swirl 200", "gray"},
      {"pencil", std::string("xc:white -fill gray55 -draw 'rectangle 20,200 300,300' ") + kText,
       "gray"},
      {"stamp", std::string("xc:white -fill red -draw 'circle 250,320 280,350' ") + kText,
       "colour"},
      {"plasma", "-seed 2 plasma:", "colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image page = scan(c.name, c.draw);
    ASSERT_GT(page.width, 0);
    EXPECT_EQ(kindOf(autoColor(page, 0.2, 4)), c.expected);
    // The same page as gray never comes out colour; as rgba and rgb16 the
    // verdict is the same as rgb8.
    Image rgba = page;
    colorspaceByName(rgba, "rgba8");
    EXPECT_EQ(kindOf(autoColor(rgba, 0.2, 4)), c.expected);
    Image wide = page;
    colorspaceByName(wide, "rgb16");
    EXPECT_EQ(kindOf(autoColor(wide, 0.2, 4)), c.expected);
    Image gray = page;
    colorspaceByName(gray, "gray8");
    EXPECT_NE(kindOf(autoColor(gray, 0.2, 4)), "colour");
  }
}

TEST(AutoColor, LimitsAndRefusals) {
  // Pure black and white: bw; more than 4 % mid pixels: gray.
  std::vector<uint8_t> levels(100, 255);
  for (int i = 0; i < 30; ++i)
    levels[i] = 0;
  Image bw = makeImage(10, 10, 1, 8, levels);
  EXPECT_STREQ(autoColor(bw, 0.2, 4), "bw");
  for (int i = 30; i < 34; ++i)
    levels[i] = 52;
  Image four = makeImage(10, 10, 1, 8, levels);
  EXPECT_STREQ(autoColor(four, 0.2, 4), "bw");
  levels[34] = 203;
  Image five = makeImage(10, 10, 1, 8, levels);
  EXPECT_STREQ(autoColor(five, 0.2, 4), "gray");
  // One saturated red pixel in 1000 is 0.1 %: not colour; two in 500 are.
  std::vector<uint8_t> rgb(3000, 255);
  rgb[1] = rgb[2] = 0;
  Image one = makeImage(100, 10, 3, 8, rgb);
  EXPECT_STREQ(autoColor(one, 0.2, 4), "bw");
  rgb[4] = rgb[5] = 0;
  Image two = makeImage(50, 10, 3, 8, std::vector<uint8_t>(rgb.begin(), rgb.begin() + 1500));
  EXPECT_EQ(autoColor(two, 0.2, 4), nullptr);
  // Dark red (100, 0, 0) is no colour-class pixel but mid.
  std::vector<uint8_t> dark(3000, 255);
  for (int i = 0; i < 60; ++i)
    dark[3 * i] = 100, dark[3 * i + 1] = dark[3 * i + 2] = 0;
  Image darkRed = makeImage(100, 10, 3, 8, dark);
  EXPECT_STREQ(autoColor(darkRed, 0.2, 4), "gray");
  // Packed gray and images without pixels give no answer.
  Image bits = makeImage(8, 8, 1, 1, std::vector<uint8_t>(8, 0xf0));
  EXPECT_EQ(autoColor(bits, 0.2, 4), nullptr);
  Image empty;
  EXPECT_EQ(autoColor(empty, 0.2, 4), nullptr);
  // Stride padding is not counted as pixels: black padding beside white rows.
  Image padded = makeImage(10, 10, 1, 8, {}, 40);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      setSample(padded, x, y, 0, 255);
  for (uint8_t* p = padded.pixelData(); p < padded.pixelData() + 400; p += 40)
    std::fill(p + 10, p + 40, 128);
  EXPECT_STREQ(autoColor(padded, 0.2, 4), "bw");
}

TEST(AutoInvert, NegativesTurnPositiveLightPagesStay) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  Image negative = scan("negative", std::string("xc:white ") + kText + " -negate");
  ASSERT_GT(negative.width, 0);
  Image positive = scan("positive", std::string("xc:white ") + kText);
  EXPECT_TRUE(autoInvert(negative));
  EXPECT_TRUE(negative.modified);
  // Mostly white again: the mean level is that of the positive (the noise
  // differs only by its sign).
  auto mean = [](const Image& image) {
    double sum = 0;
    for (uint8_t v : rows(image))
      sum += v;
    return sum / (double(image.width) * image.height * image.spp);
  };
  EXPECT_NEAR(mean(negative), mean(positive), 2.0);
  EXPECT_FALSE(autoInvert(positive));
  // A light-gray page with text is not dark: left alone.
  Image grayPage = scan("gray-page", std::string("xc:gray75 ") + kText);
  const std::vector<uint8_t> before = rows(grayPage);
  EXPECT_FALSE(autoInvert(grayPage));
  EXPECT_EQ(rows(grayPage), before);
}

TEST(AutoInvert, ExactlyHalfDarkStaysOneMoreInverts) {
  const struct {
    int spp, bps;
  } layouts[] = {{1, 8}, {1, 16}, {1, 1}, {1, 4}, {3, 8}, {3, 16}, {4, 8}};
  for (const auto& l : layouts) {
    SCOPED_TRACE("spp " + std::to_string(l.spp) + " bps " + std::to_string(l.bps));
    const unsigned white = l.bps == 16 ? 65535 : (1u << l.bps) - 1;
    Image image = makeImage(8, 4, l.spp, l.bps);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c = 0; c < l.spp; ++c)
          setSample(image, x, y, c, y < 2 ? 0 : white);
    EXPECT_FALSE(autoInvert(image));
    for (int c = 0; c < l.spp; ++c)
      setSample(image, 0, 2, c, 0);
    EXPECT_TRUE(autoInvert(image));
    EXPECT_EQ(sampleAt(image, 0, 0), white);
    EXPECT_EQ(sampleAt(image, 0, 3), 0u);
  }
}

// Byte layouts at the edge of dark (luminance 127 against 128, from
// (11 R + 16 G + 5 B) / 32 for colour), rows padded with dark bytes that
// must not count, and white marks on the ground: half just dark stays, one
// more inverts.
TEST(AutoInvert, ThresholdOfByteLayoutsWithPaddedRows) {
  const struct {
    int spp;
    std::vector<uint8_t> dark, light, mark;
  } layouts[] = {
      {1, {127}, {128}, {255}},
      {3, {0, 255, 3}, {0, 255, 4}, {255, 255, 255}},  // 4095 / 32 = 127, 4100 / 32 = 128
      {4, {127, 127, 128, 0}, {128, 128, 128, 0}, {255, 255, 255, 0}}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.spp);
    const int w = 20, h = 4;  // 40 just dark, 30 just light, 10 white marks
    Image image = makeImage(w, h, l.spp, 8, {}, unsigned(w * l.spp + 5));
    auto fill = [&](int darkPixels) {
      std::fill(image.pixelData(), image.pixelData() + size_t(image.stride()) * h, 0);
      for (int i = 0; i < w * h; ++i) {
        const std::vector<uint8_t>& v = i < darkPixels ? l.dark : i % 8 == 7 ? l.mark : l.light;
        std::copy(v.begin(), v.end(),
                  image.pixelData() + size_t(i / w) * image.stride() + size_t(i % w) * l.spp);
      }
    };
    fill(w * h / 2);
    EXPECT_FALSE(autoInvert(image));
    fill(w * h / 2 + 1);
    EXPECT_TRUE(autoInvert(image));
  }
}

// A dark page is no negative unless its marks are lighter than its ground:
// gray, brown and yellowed paper with dark print stays, light print on a
// dark ground turns positive, whatever the layout.
TEST(AutoInvert, OnlyLightMarksOnADarkGroundAreANegative) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  const struct {
    const char* name;
    std::string draw;
    bool negative;
  } cases[] = {
      {"gray-page", std::string("xc:gray40 ") + kText, false},
      {"brown-page", std::string("xc:'#6b5236' ") + kText, false},
      {"lined-gray-page",
       std::string("xc:gray45 -fill gray35 -draw 'line 0,10 320,10' -draw 'line 0,30 320,30' ") +
           kText,
       false},
      {"light-on-gray", std::string("xc:white ") + kText + " -negate -fill gray35 -opaque black",
       true},
      {"light-on-blue", std::string("xc:white ") + kText + " -negate -fill '#102060' -opaque black",
       true},
      // Faint writing, 25 levels darker than its brown paper, which is torn
      // by a light gap and holes: more of their pixels stand far out from
      // the paper than of the writing, but they are wider than any stroke.
      // Light writing beside the same gap and holes is a negative still.
      {"torn-brown-page", std::string("xc:'#5a4a3a' ") + kGapAndHoles + columns("#3a2e22"), false},
      {"torn-negative", std::string("xc:gray15 ") + kGapAndHoles + columns("gray80"), true},
      // The flecks and the receipt's edges stand out light in 23 tiles, its
      // print dark in 12; but the print holds more pixels. It had been
      // turned into a black receipt on a light table.
      {"receipt-on-a-table", receiptOnATable(), false},
      // On flecked granite the flecks outnumber the print's pixels too
      // (11,200 to 9,500), but the print lies on the receipt's paper. It
      // had been filed as a negative.
      {"receipt-on-granite", receiptOnATable("0.6"), false},
      // Its bars hold enough dark print on light paper to count, but its
      // light writing holds several times the pixels of their print.
      {"negative-between-light-bars", negativeBetweenLightBars(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = scan(c.name, c.draw);
    ASSERT_GT(image.width, 0);
    const std::vector<uint8_t> before = rows(image);
    EXPECT_EQ(autoInvert(image), c.negative);
    if (!c.negative) {
      EXPECT_EQ(rows(image), before);
    }
    Image gray = scan(c.name, c.draw);
    ASSERT_TRUE(colorspaceByName(gray, "gray16"));
    EXPECT_EQ(autoInvert(gray), c.negative) << "gray16";
  }
}

}  // namespace lumbo::analysis
