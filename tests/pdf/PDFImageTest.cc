// Single images written through the registry's PDF writer: the filter that
// each colour type and option gives, validity by qpdf, the pixels rendered
// back by pdftoppm, page sizes by pdfinfo, and JPEG data passed through.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

#include "codecs/Codecs.hh"
#include "codecs/Embedding.hh"
#include "pdf/PDFCodec.hh"
#include "PDFTestSupport.hh"

namespace lumbo::pdf {

using namespace pdftest;

namespace {

// One row of the parameterised test: an image format, the option given to the writer and the
// filter that must come out. A dpi of 0 leaves the image without a resolution, and the test then
// counts it as 72.
struct ImageCase {
  const char* type;
  int spp, bps;
  const char* option;
  const char* filter;  // expected /Filter
  int dpi;
};

// gtest finds this by argument-dependent lookup and uses it to show the parameter of a failed
// case; without it the struct would be dumped as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.type << " '" << c.option << "'";
}

// Crosses the eight pixel formats with the six options, 48 cases in all. The structs hold pointers
// to string literals, so they stay valid after the local arrays here are gone.
std::vector<ImageCase> imageCases() {
  struct Type {
    const char* name;
    int spp, bps;
    const char* defaultFilter;
  };
  const Type types[] = {
      {"gray1", 1, 1, "/CCITTFaxDecode"}, {"gray2", 1, 2, "/FlateDecode"},
      {"gray4", 1, 4, "/FlateDecode"},    {"gray8", 1, 8, "/DCTDecode"},
      {"gray16", 1, 16, "/FlateDecode"},  {"rgb8", 3, 8, "/DCTDecode"},
      {"rgb16", 3, 16, "/FlateDecode"},   {"rgba8", 4, 8, "/DCTDecode"},
  };
  std::vector<ImageCase> cases;
  int dpi = 0;
  for (const Type& t : types) {
    const bool eight = t.bps == 8;
    // An option that cannot apply to the depth is expected to fall back to the type's default:
    // "ccitt" on gray8 gives /DCTDecode, "jpeg" on gray16 gives /FlateDecode. "none" still expects
    // a filter, because the uncompressed samples are written as ASCII85 text.
    const std::pair<const char*, const char*> options[] = {
        {"", t.defaultFilter},
        {"none", "/ASCII85Decode"},
        {"flate", "/FlateDecode"},
        {"hex", "/ASCIIHexDecode"},
        {"jpeg", eight ? "/DCTDecode" : t.defaultFilter},
        {"ccitt", t.bps == 1 ? "/CCITTFaxDecode" : t.defaultFilter},
    };
    for (const auto& o : options) {
      cases.push_back(ImageCase{t.name, t.spp, t.bps, o.first, o.second, dpi});
      // The cycle is 0, 144, 72. Six options make two full turns, so a given option meets the same
      // resolution for each type: "none" gets 144, "flate" 72. Adding or removing an option shifts
      // that pairing.
      dpi = dpi == 0 ? 144 : dpi == 144 ? 72 : 0;  // 0: one point per pixel
    }
  }
  return cases;
}

}  // namespace

class PDFImageFilters : public ::testing::TestWithParam<ImageCase> {};

// Writes one pattern image, then checks the file from outside: its syntax, the image dictionary,
// the page size and the rendered pixels. The width of 37 makes 1-bit rows end inside a byte (four
// full bytes and 5 bits), so wrong handling of the last byte shows up.
TEST_P(PDFImageFilters, ValidFilterAsExpectedAndPixelsBack) {
  const ImageCase& c = GetParam();
  ScratchDir dir;
  const bool lossy = std::string(c.filter) == "/DCTDecode";
  Image image;
  makePatternImage(image, c.spp, c.bps, 37, 23, lossy);
  image.setResolution(c.dpi, c.dpi);
  const std::string file = dir.file("image.pdf");
  // Options that do not fit the depth print a warning. It is dropped here, since the text is
  // tested separately below, and the capture ends before the assertion so that a failed write
  // cannot leave stderr redirected.
  testing::internal::CaptureStderr();
  const bool written = codecs::writeToFile(file, image, 95, c.option);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(written);
  EXPECT_TRUE(qpdfClean(file));

  // Single-image order: Info 1, Pages 2, Catalog 3, the image 4.
  const std::string dictionary = qpdfObject(file, 4);
  // The trailing space makes the filter name match in full, and a filter array would not match, so
  // the image must have exactly this one filter.
  EXPECT_NE(dictionary.find("/Filter " + std::string(c.filter) + " "), std::string::npos)
      << dictionary;
  // Four samples per pixel also expect DeviceRGB: the alpha sample is not a colour component of
  // the PDF image.
  EXPECT_NE(dictionary.find(c.spp == 1 ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB"),
            std::string::npos)
      << dictionary;

  const int dpi = c.dpi ? c.dpi : 72;
  // A pixel is 72 / dpi points: at 144 dpi the page is 18.5 x 11.5 points, at 72 or without a
  // resolution 37 x 23.
  const double points = 37.0 * 72 / dpi;
  EXPECT_EQ(pdfinfoField(file, "Page size"),
            formatPDFNumber(points) + " x " + formatPDFNumber(23.0 * 72 / dpi) + " pts")
      << pdfinfoField(file, "Page size");

  // Rendering at the image's own resolution brings each sample back as one pixel, so the raster
  // can be compared without scaling.
  const Raster r = renderPage(file, dpi, dpi, c.spp == 1);
  ASSERT_EQ(r.width, 37);
  ASSERT_EQ(r.height, 23);
  const std::vector<uint8_t> expected = expectedSamples(image);
  // JPEG cannot return exact samples, so at quality 95 a distance of at least 35 dB is accepted.
  // For the other filters a single differing sample fails the test; -1 means that none was found.
  if (lossy)
    EXPECT_GE(psnr(r.samples, expected), 35.0);
  else
    EXPECT_EQ(firstDifference(r.samples, expected), -1);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, PDFImageFilters, ::testing::ValuesIn(imageCases()),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           // The empty option is spelled out in the test name, as in
                           // "gray1_default" beside "gray1_flate".
                           return std::string(info.param.type) + "_" +
                                  (*info.param.option ? info.param.option : "default");
                         });

// Checks when a predictor is declared: for flate at 8 bits per sample, but not at 16 or 4 bits.
// Four samples per pixel give /Colors 3, as the alpha is not in the stream. For the 1-bit image /K
// -1 declares Group 4 coding, which needs the row width in /Columns to be decoded.
TEST(PDFImage, DecodeParametersByDepth) {
  const struct {
    int spp, bps;
    const char* option;
    const char* parms;  // expected /DecodeParms, "" for none
  } cases[] = {
      {1, 8, "flate", "/DecodeParms << /Columns 37 /Predictor 12 >>"},
      {3, 8, "flate", "/DecodeParms << /Colors 3 /Columns 37 /Predictor 12 >>"},
      {4, 8, "flate", "/DecodeParms << /Colors 3 /Columns 37 /Predictor 12 >>"},
      {1, 16, "flate", ""},
      {1, 4, "", ""},
      {1, 1, "", "/DecodeParms << /Columns 37 /K -1 /Rows 23 >>"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    Image image;
    makePatternImage(image, c.spp, c.bps, 37, 23);
    ASSERT_TRUE(codecs::writeToFile(dir.file("p.pdf"), image, 75, c.option));
    const std::string dictionary = qpdfObject(dir.file("p.pdf"), 4);
    // An empty string is found in any text, so "no parameters" has to be tested by the absence of
    // the key itself.
    if (*c.parms)
      EXPECT_NE(dictionary.find(c.parms), std::string::npos) << dictionary;
    else
      EXPECT_EQ(dictionary.find("/DecodeParms"), std::string::npos) << dictionary;
  }
}

// A bad option must not make the write fail: it gives a warning and a valid file. The rows also
// show that case is ignored ("JPEG" gets the JPEG message) and that a known part of a list still
// counts: "Flate;bogus" warns about bogus, yet gives /FlateDecode where gray8 alone would give
// /DCTDecode.
TEST(PDFImage, OptionsThatDoNotApplyWarnAndKeepTheDefault) {
  const struct {
    int spp, bps;
    const char* option;
    const char* filter;
    const char* message;
  } cases[] = {
      {1, 4, "jpeg", "/FlateDecode", "Can not encode 4 bit JPEG"},
      {1, 1, "JPEG", "/CCITTFaxDecode", "Can not encode 1 bit JPEG"},
      {1, 8, "ccitt", "/DCTDecode", "1-bit images only"},
      {3, 16, "fax", "/FlateDecode", "1-bit images only"},
      {1, 2, "jpeg2000", "/FlateDecode", "Unrecognized encoding option 'jpeg2000'"},
      {1, 8, "Flate;bogus", "/FlateDecode", "Unrecognized encoding option 'bogus'"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    Image image;
    makePatternImage(image, c.spp, c.bps, 16, 16);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(codecs::writeToFile(dir.file("o.pdf"), image, 75, c.option));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.option << ": " << messages;
    EXPECT_TRUE(qpdfClean(dir.file("o.pdf")));
    EXPECT_NE(qpdfObject(dir.file("o.pdf"), 4).find("/Filter " + std::string(c.filter) + " "),
              std::string::npos)
        << c.option;
  }
}

// The two resolutions are applied separately: 300 pixels at 150 dpi and 150 pixels at 75 dpi are
// both 2 inches, so an image twice as wide as high gives a square page of 144 points. Rendering at
// 150 by 75 restores the 300 x 150 pixels.
TEST(PDFImage, PageSizeFollowsResolution) {
  ScratchDir dir;
  Image image;
  makePatternImage(image, 1, 1, 300, 150);
  image.setResolution(150, 75);
  ASSERT_TRUE(codecs::writeToFile(dir.file("s.pdf"), image, 75, ""));
  EXPECT_EQ(pdfinfoField(dir.file("s.pdf"), "Page size"), "144 x 144 pts");
  const Raster r = renderPage(dir.file("s.pdf"), 150, 75, true);
  ASSERT_EQ(r.width, 300);
  ASSERT_EQ(r.height, 150);
  EXPECT_EQ(firstDifference(r.samples, expectedSamples(image)), -1);

  // Without a resolution a pixel counts as one point, as at 72 dpi.
  image.setResolution(0, 0);
  ASSERT_TRUE(codecs::writeToFile(dir.file("s.pdf"), image, 75, ""));
  EXPECT_EQ(pdfinfoField(dir.file("s.pdf"), "Page size"), "300 x 150 pts");

  // A negative resolution has no page size: refused, no file.
  image.setResolution(-1, 72);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codecs::writeToFile(dir.file("neg.pdf"), image, 75, ""));
  testing::internal::GetCapturedStderr();
  struct stat st;
  // stat must fail, which shows that nothing was left on disk. The name has to be one not used
  // before in this test, as s.pdf already exists.
  EXPECT_NE(stat(dir.file("neg.pdf").c_str(), &st), 0);
}

// Gives the rows five spare bytes each and expects the same page as before. At 8 bits a row is 21
// bytes of pixels in a stride of 26; if the padding were written too, every row after the first
// would be shifted.
TEST(PDFImage, RowsAreWrittenWithoutStridePadding) {
  ScratchDir dir;
  for (int bps : {1, 4, 8, 16}) {
    Image image;
    makePatternImage(image, 1, bps, 21, 9);
    // Taken while the rows still have their natural stride, so the reference does not depend on
    // the padded layout.
    const std::vector<uint8_t> expected = expectedSamples(image);
    ASSERT_TRUE(setStride(image, image.naturalStride() + 5));
    for (const char* option : {"flate", "hex", "none"}) {
      ASSERT_TRUE(codecs::writeToFile(dir.file("st.pdf"), image, 75, option));
      EXPECT_TRUE(qpdfClean(dir.file("st.pdf")));
      EXPECT_EQ(firstDifference(renderPage(dir.file("st.pdf"), 72, 72, true).samples, expected), -1)
          << bps << " bits, " << option;
    }
  }
}

// The 41 bytes of the single row become hex digits, and the '>' that ends ASCIIHexDecode data must
// follow the last digit directly.
TEST(PDFImage, HexStreamsEndWithTheEndMarker) {
  Image image;
  makePatternImage(image, 1, 8, 41, 1);
  std::ostringstream out;
  ASSERT_TRUE(codecs::writeToStream(out, image, "pdf", "", 75, "hex"));
  const std::string pdf = out.str();
  // This finds the first stream of the file, which has to be the image's for the check to hold.
  const size_t end = pdf.find("\nendstream");
  ASSERT_NE(end, std::string::npos);
  char last[4];
  // Two lower-case digits, the marker and the terminating zero fill the four bytes of the buffer;
  // the last pixel of the row is at index 40.
  std::snprintf(last, sizeof last, "%02x>", image.pixelData()[40]);
  EXPECT_EQ(pdf.substr(end - 3, 3), last);
}

class PDFJPEG : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/pdfimages", "/usr/bin/pdftoppm"})
      LUMBO_REQUIRE_ORACLE(!(access(tool, X_OK) != 0), tool << " missing");
  }
  // gtest builds a new fixture for each test, so the files extracted by one test are not seen by
  // another.
  ScratchDir dir;
};

// The source has quality 85 and the writer is given 75, so encoding again would change the bytes.
// Equality therefore shows that the original data was embedded, both by default and when "jpeg" is
// asked for.
TEST_F(PDFJPEG, UnmodifiedJPEGComesBackByteIdentical) {
  const std::string source = dir.file("photo.jpg");
  ASSERT_EQ(
      runCommand("/usr/bin/convert -size 64x48 gradient:orange-navy -quality 85 '" + source + "'"),
      0);
  for (const char* option : {"", "jpeg"}) {
    Image image;
    ASSERT_GT(codecs::readFromFile(source, image), 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(codecs::writeToFile(dir.file("photo.pdf"), image, 75, option));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(qpdfClean(dir.file("photo.pdf")));
    // With -j pdfimages stores a JPEG stream as it is, under the given prefix in the current
    // directory, hence the cd.
    ASSERT_EQ(runCommand("cd '" + dir.file("") + "' && /usr/bin/pdfimages -j photo.pdf out"), 0);
    EXPECT_EQ(readFile(dir.file("out-000.jpg")), readFile(source)) << "option '" << option << "'";
  }
}

TEST_F(PDFJPEG, CMYKDataIsLabelledCMYK) {
  const std::string source = dir.file("cmyk.jpg");
  ASSERT_EQ(runCommand("/usr/bin/convert -size 40x30 gradient:orange-navy -colorspace CMYK '" +
                       source + "'"),
            0);
  const std::string data = readFile(source);
  // CMYK JPEG data with an Adobe marker holds inverted inks, which the /Decode array must turn
  // round. The expectation follows the file that convert really wrote, so the test holds with or
  // without the marker.
  const bool adobe = data.find("Adobe") != std::string::npos;
  Image image;
  ASSERT_GT(codecs::readFromFile(source, image), 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(codecs::writeToFile(dir.file("cmyk.pdf"), image, 75, ""));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(qpdfClean(dir.file("cmyk.pdf")));
  const std::string dictionary = qpdfObject(dir.file("cmyk.pdf"), 4);
  EXPECT_NE(dictionary.find("/ColorSpace /DeviceCMYK"), std::string::npos) << dictionary;
  EXPECT_EQ(dictionary.find("/Decode [ 1 0 1 0 1 0 1 0 ]") != std::string::npos, adobe)
      << dictionary;
  // Rendered like ImageMagick renders the file. The two convert CMYK to RGB
  // differently (about 25 dB apart); inks read the wrong way round give
  // less than 10 dB.
  const Raster r = renderPage(dir.file("cmyk.pdf"), 72, 72, false);
  const Raster reference =
      decodePNM(output("/usr/bin/convert '" + source + "' -colorspace sRGB ppm:-"));
  ASSERT_EQ(r.width, 40);
  EXPECT_GE(psnr(r.samples, reference.samples), 20.0);
}

// JPEG data goes into a page unchanged only when every viewer draws it as
// we decode it: Huffman-coded and whole. A file cut short (poppler and
// Ghostscript drew a white page) and arithmetic-coded data (Ghostscript drew
// a third of it) are encoded again from the pixels. Each page drawn by
// poppler, Ghostscript and MuPDF shows what we decode.
TEST(PDFJPEGViewers, EveryViewerDrawsWhatWeDecode) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/cjpeg", "/usr/bin/convert", "/usr/bin/pdfimages",
                      "/usr/bin/pdftoppm", "/usr/bin/gs", "/usr/bin/mutool");
  ScratchDir dir;
  const std::string ppm = dir.file("src.ppm");
  ASSERT_EQ(runCommand("/usr/bin/convert -size 203x117 gradient:orange-navy -swirl 120 -depth 8 "
                       "ppm:'" +
                       ppm + "'"),
            0);
  // Each call overwrites c.jpg and returns its bytes, so the variants live in memory. EXPECT is
  // used because gtest's ASSERT macros cannot be used in a function that returns a value.
  auto cjpeg = [&](const std::string& options) {
    EXPECT_EQ(runCommand("/usr/bin/cjpeg -quality 85 " + options + " '" + ppm + "' >'" +
                         dir.file("c.jpg") + "'"),
              0);
    return readFile(dir.file("c.jpg"));
  };
  const std::string sequential = cjpeg(""), progressive = cjpeg("-progressive");
  // The cut sequential file keeps the first three fifths of its bytes, so 5000 bytes would become
  // 3000. Progressive and restart coding are still Huffman coded and pass through.
  const struct {
    const char* name;
    std::string data;
    bool passed;  // the data goes into the page as it is
  } cases[] = {
      {"whole", sequential, true},
      {"progressive", progressive, true},
      {"restarts", cjpeg("-restart 1"), true},
      {"cut", sequential.substr(0, sequential.size() * 3 / 5), false},
      {"cut-progressive", cutInsideAScan(progressive), false},
      {"arithmetic", cjpeg("-arithmetic"), false},
      {"arithmetic-progressive", cjpeg("-arithmetic -progressive"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".jpg");
    writeFile(file, c.data);
    Image image;
    // Damaged data must still be read: the cut files give an image too, and that image is what
    // gets encoded again.
    ASSERT_GT(codecs::readFromFile(file, image), 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(codecs::writeToFile(dir.file("page.pdf"), image, 90, ""));
    const std::string messages = testing::internal::GetCapturedStderr();
    // The message naming the file must appear exactly when the data is not passed on, so a
    // replaced stream is never silent and an intact file gives no warning.
    EXPECT_EQ(messages.find("lumbo: JPEG: " + file + ": ") == std::string::npos, c.passed)
        << messages;
    EXPECT_TRUE(qpdfClean(dir.file("page.pdf")));
    ASSERT_EQ(runCommand("cd '" + dir.file("") + "' && /usr/bin/pdfimages -j page.pdf out"), 0);
    EXPECT_EQ(readFile(dir.file("out-000.jpg")) == c.data, c.passed);

    // The reference is our decoded image and not the PPM source, since a cut file cannot look like
    // the source.
    const std::vector<uint8_t> ours = expectedSamples(image);
    const std::string page = "'" + dir.file("page.pdf") + "'";
    const std::pair<const char*, Raster> drawn[] = {
        {"poppler", renderPage(dir.file("page.pdf"), 72, 72, false)},
        {"Ghostscript",
         decodePNM(output("/usr/bin/gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 "
                          "-sOutputFile=- " +
                          page))},
        {"MuPDF", decodePNM(output("/usr/bin/mutool draw -q -r 72 -c rgb -F pnm -o - " + page))},
    };
    for (const auto& d : drawn) {
      ASSERT_EQ(d.second.width, 203) << d.first;
      // The limit leaves room for the differences between JPEG decoders and for the loss of a
      // second encoding at quality 90, while a blank or partly drawn page should fall below it.
      EXPECT_GE(psnr(d.second.samples, ours), 30.0) << d.first;
    }
  }
}

TEST(EmbeddedJPEG, LayoutFromTheFrameHeaderAndHostileData) {
  // SOI, APP14 "Adobe", SOF0 of 4 components, then SOS.
  const std::string adobe(
      "\xFF\xEE\x00\x0E"
      "Adobe\x00\x64\x00\x00\x00\x00\x02",
      16);
  const std::string sof(
      "\xFF\xC0\x00\x14\x08\x00\x1E\x00\x28\x04"
      "\x01\x11\x00\x02\x11\x00\x03\x11\x00\x04\x11\x00",
      22);
  const std::string soi("\xFF\xD8", 2), sos("\xFF\xDA\x00\x02", 4);
  codecs::EmbeddedJPEG layout;
  ASSERT_TRUE(codecs::readJPEGLayout(soi + adobe + sof + sos, layout));
  // The frame header stores the height before the width: 0x001E is 30 and 0x0028 is 40.
  EXPECT_EQ(layout.width, 40);
  EXPECT_EQ(layout.height, 30);
  EXPECT_EQ(layout.components, 4);
  EXPECT_TRUE(layout.invertedCMYK);
  EXPECT_STREQ(layout.colorSpace(), "DeviceCMYK");
  // The same layout object is used again, so the inverted flag set by the first call must be
  // cleared when there is no Adobe segment.
  ASSERT_TRUE(codecs::readJPEGLayout(soi + sof + sos, layout));
  EXPECT_FALSE(layout.invertedCMYK);

  // Truncations at every length, a scan before any frame, a segment length
  // past the end, two components: refused without reading beyond the data.
  const std::string whole = soi + adobe + sof;
  // All 40 proper prefixes of the 2 + 16 + 22 bytes are tried, from empty data to a frame header
  // lacking its last byte.
  for (size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(codecs::readJPEGLayout(whole.substr(0, n), layout)) << n;
  EXPECT_FALSE(codecs::readJPEGLayout(soi + sos + sof, layout));
  EXPECT_FALSE(codecs::readJPEGLayout(soi + std::string("\xFF\xE0\xFF\xFF", 4) + sof, layout));
  std::string twoComponents = soi + sof;
  // Byte 9 of the frame segment, after the two bytes of SOI, is the component count.
  twoComponents[2 + 9] = 2;
  EXPECT_FALSE(codecs::readJPEGLayout(twoComponents, layout));
}

}  // namespace lumbo::pdf
