// The PostScript and EPS writers, rendered back by Ghostscript at the
// image's resolution.
#include <string>

#include <gtest/gtest.h>

#include "codecs/Codecs.hh"
#include "codecs/ps.hh"
#include "tests/support/RenderedSamples.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

using namespace testsupport;

namespace {

struct PSCase {
  // Becomes the suffix of the generated test's name, so it must be unique and use only letters,
  // digits and underscores.
  const char* name;
  int spp, bps;
  const char* file;  // extension decides PS or EPS
  const char* compress;
  int dpi;  // 0: no resolution, rendered at 72
  // JPEG data does not come back bit for bit, so these rows are judged by signal-to-noise ratio
  // instead of equality.
  bool lossy;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PSCase;
// without it a failing parameter is shown as raw bytes.
void PrintTo(const PSCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs gs with the raster sent to standard output, which is why -q matters: a banner there would
// end up in front of the PNM data. -g fixes the page in device pixels, so the size of the raster
// comes from the arguments and not from the file's bounding box. The path is put in single quotes
// and must not contain one itself.
Raster renderWithGhostscript(const std::string& file, int dpi, int width, int height, bool gray) {
  const std::string command = std::string("/usr/bin/gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=") +
                              (gray ? "pgmraw" : "ppmraw") + " -r" + std::to_string(dpi) + " -g" +
                              std::to_string(width) + "x" + std::to_string(height) +
                              " -sOutputFile=- '" + file + "'";
  return decodePNM(capture(command + " 2>/dev/null"));
}

}  // namespace

class PostScriptRender : public ::testing::TestWithParam<PSCase> {};

TEST_P(PostScriptRender, GhostscriptGivesTheSourcePixelsBack) {
  const PSCase& c = GetParam();
  TempDir dir;
  Image image;
  makePatternImage(image, c.spp, c.bps, 37, 23, c.lossy);
  // A dpi of 0 is passed on as it is and stands for an image without a resolution.
  image.setResolution(c.dpi, c.dpi);
  const std::string file = dir.file(c.file);
  ASSERT_TRUE(writeToFile(file, image, 90, c.compress));
  // The render resolution must match the written one for a pixel to land on exactly one device
  // pixel: at 144 dpi the 37 columns cover 18.5 points, which gs turns back into 37. Without a
  // resolution a pixel is one point, hence 72. RGBA rows are rendered in colour like RGB ones.
  const Raster r = renderWithGhostscript(file, c.dpi ? c.dpi : 72, 37, 23, c.spp == 1);
  ASSERT_EQ(r.width, 37);
  ASSERT_EQ(r.height, 23);
  const std::vector<uint8_t> expected = expectedSamples(image);
  // For 8-bit samples 35 dB allows a root mean square error of about 4.5 levels (255 / 10^1.75).
  if (c.lossy)
    EXPECT_GE(psnr(r.samples, expected), 35.0);
  else
    EXPECT_EQ(firstDifference(r.samples, expected), -1);
}

// The encoding words appear in differing case, so a match that depends on case would fail here.
INSTANTIATE_TEST_SUITE_P(
    Types, PostScriptRender,
    ::testing::Values(PSCase{"gray1_ps", 1, 1, "a.ps", "", 144, false},
                      PSCase{"gray2_eps", 1, 2, "a.eps", "", 0, false},
                      PSCase{"gray4_ps_hex", 1, 4, "a.ps", "encodeHex", 72, false},
                      PSCase{"gray8_eps", 1, 8, "a.eps", "", 144, false},
                      PSCase{"gray16_ps", 1, 16, "a.ps", "", 72, false},
                      PSCase{"rgb8_eps_hex", 3, 8, "a.eps", "ENCODEHEX", 72, false},
                      PSCase{"rgb16_eps", 3, 16, "a.eps", "encodeascii85", 144, false},
                      PSCase{"rgba8_ps", 4, 8, "a.ps", "", 72, false},
                      PSCase{"gray8_ps_jpeg", 1, 8, "a.ps", "encodejpeg", 72, true},
                      PSCase{"rgb8_eps_jpeg", 3, 8, "a.eps", "encodeJPEG", 144, true},
                      PSCase{"rgba8_eps_jpeg", 4, 8, "a.eps", "encodejpeg", 72, true}),
    [](const ::testing::TestParamInfo<PSCase>& info) { return std::string(info.param.name); });

// At 300 dpi the page is 2480 * 72 / 300 = 595.2 by 3508 * 72 / 300 = 841.92 points. The plain box
// is rounded up to 596 by 842 so that it still encloses the image.
TEST(PostScript, BoundingBoxesAreWholePointsWithExactHiResBox) {
  Image image;
  image.spp = 1;
  image.bps = 1;
  image.resize(2480, 3508);
  image.setResolution(300, 300);
  std::ostringstream eps, ps;
  ASSERT_TRUE(writeToStream(eps, image, "eps", "", 75, ""));
  EXPECT_NE(eps.str().find("%%BoundingBox: 0 0 596 842\n%%HiResBoundingBox: 0 0 595.2 841.92\n"),
            std::string::npos);
  ASSERT_TRUE(writeToStream(ps, image, "ps", "", 75, ""));
  // Searching backwards from position 0 can match only at the start, so this demands that the
  // header is the very first thing written.
  EXPECT_EQ(ps.str().rfind("%!PS-Adobe-3.0\n", 0), 0u);
  EXPECT_NE(ps.str().find("%%BoundingBox: 0 0 596 842\n"), std::string::npos);

  Image small;
  makePatternImage(small, 1, 8, 30, 20);
  std::ostringstream unscaled;
  ASSERT_TRUE(writeToStream(unscaled, small, "eps", "", 75, ""));
  EXPECT_NE(unscaled.str().find("%%BoundingBox: 0 0 30 20\n"), std::string::npos);
}

TEST(PostScript, EncodingWordsAndRefusals) {
  Image image;
  makePatternImage(image, 1, 8, 5, 3);
  std::ostringstream hex, unknown;
  ASSERT_TRUE(writeToStream(hex, image, "ps", "", 75, "EncodeHex"));
  EXPECT_NE(hex.str().find("/DataSource currentfile /ASCIIHexDecode filter"), std::string::npos);
  testing::internal::CaptureStderr();
  // An unknown word does not fail the write: it is reported and the data is encoded as ASCII85.
  ASSERT_TRUE(writeToStream(unknown, image, "ps", "", 75, "hex"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PSCodec: Unrecognized encoding option 'hex'\n");
  EXPECT_NE(unknown.str().find("/ASCII85Decode filter"), std::string::npos);
  // The string is a list of words, like every writer's: the JPEG writer's
  // "recompress" beside an encoding is no unknown word, other words are
  // reported under the writer's name.
  struct Words {
    const char* codec;
    const char* options;
    const char* filter;
    // The complete expected message, or empty when every word must be accepted silently.
    const char* report;
  } words[] = {
      {"ps", "encodeHex,recompress", "/ASCIIHexDecode filter", ""},
      {"eps", "recompress;EncodeHex", "/ASCIIHexDecode filter", ""},
      {"ps", "encodeascii85|bogus", "/ASCII85Decode filter",
       "PSCodec: Unrecognized encoding option 'bogus'\n"},
      {"eps", "encodehex,bogus", "/ASCIIHexDecode filter",
       "EPSCodec: Unrecognized encoding option 'bogus'\n"},
      {"ps", "encodejpeg,recompress", "/DCTDecode filter", ""},
  };
  // The rows also go through the separators comma, semicolon and bar, and put the unknown or
  // foreign word on either side of the encoding.
  for (const Words& w : words) {
    SCOPED_TRACE(w.options);
    std::ostringstream out;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(writeToStream(out, image, w.codec, "", 75, w.options));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.str().find(w.filter), std::string::npos);
    // The JPEG writer's own progress lines aside.
    EXPECT_EQ(report.find("Unrecognized") == std::string::npos ? "" : report, w.report);
  }

  // A negative resolution has no page size.
  image.setResolution(-10, 72);
  std::ostringstream refused;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeToStream(refused, image, "eps", "", 75, ""));
  // Ends the capture; the wording of the message is not checked.
  testing::internal::GetCapturedStderr();

  // Nothing to read: both refuse at once.
  std::istringstream in("%!PS-Adobe-3.0\n");
  Image read;
  EXPECT_EQ(readFromStream(in, read, "ps"), 0);
  EXPECT_EQ(readFromStream(in, read, "eps"), 0);
}

// /dev/full can be opened but refuses every write with "no space left", so the failure shows only
// once bytes reach the device. The path has no extension, so the "eps:" prefix has to name the
// codec.
TEST(PostScript, FullDeviceReportsFailure) {
  Image image;
  makePatternImage(image, 3, 8, 300, 200);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeToFile("eps:/dev/full", image, 75, ""));
  testing::internal::GetCapturedStderr();
}

}  // namespace lumbo::codecs
