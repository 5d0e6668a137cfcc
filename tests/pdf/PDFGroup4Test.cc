// Bilevel pages read from Group 4 TIFF files (made by libtiff's tiffcp) and
// placed in a PDF: an unmodified one-strip page passes its coded bytes on
// unchanged (pdfimages -ccitt gives the strip back), with the polarity of
// the file's Photometric and FillOrder; a changed page, a page of several
// strips and other filters are encoded from the pixels. pdftoppm renders
// every result, compared with the source bitmap.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include "codecs/Codecs.hh"
#include "codecs/Embedding.hh"
#include "image/Crop.hh"
#include "pdf/PDFDocumentFile.hh"
#include "PDFTestSupport.hh"

namespace lumbo::pdf {

using namespace pdftest;

namespace {

// An odd width, so that the last byte of every row is partly padding.
const int pageWidth = 203, pageHeight = 61;

struct Group4Case {
  const char* name;
  const char* polarity;  // ImageMagick's quantum:polarity of the source
  bool lsbFirst;         // FillOrder 2
  bool blackIs1;         // what the PDF must declare
};

void PrintTo(const Group4Case& c, std::ostream* os) {
  *os << c.name;
}

const Group4Case group4Cases[] = {
    {"MinIsWhite", "min-is-white", false, false},
    {"MinIsBlack", "min-is-black", false, true},
    {"MinIsWhiteLsbFirst", "min-is-white", true, false},
    {"MinIsBlackLsbFirst", "min-is-black", true, true},
};

uint8_t reversedByte(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i))
      r |= uint8_t(0x80 >> i);
  return r;
}

class Group4Fixture {
 protected:
  ScratchDir dir;

  bool haveTools() {
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/tiffcp", "/usr/bin/tiffinfo",
                             "/usr/bin/pdfimages", "/usr/bin/pdftoppm", "/usr/bin/qpdf"})
      if (access(tool, X_OK) != 0)
        return false;
    return true;
  }

  // A bitmap with runs of both colours, and `negate` for a second page
  // that differs everywhere.
  std::string makeSource(const std::string& name, bool negate = false) {
    const std::string file = dir.file(name + ".pbm");
    const int status = runCommand("/usr/bin/convert -size " + std::to_string(pageWidth) + "x" +
                                  std::to_string(pageHeight) +
                                  " xc:white -fill black -draw 'circle 60,30 60,5'"
                                  " -draw 'rectangle 120,10 201,50' -fill white"
                                  " -draw 'rectangle 140,20 170,40' -threshold 50%" +
                                  (negate ? " -negate" : "") + " '" + file + "'");
    return status == 0 ? file : std::string();
  }

  // The source as a Group 4 TIFF made by tiffcp; `tiffcpOptions` adds to
  // "-c g4" (FillOrder, rows per strip).
  std::string makeGroup4(const std::string& source, const std::string& name, const char* polarity,
                         const std::string& tiffcpOptions) {
    const std::string plain = dir.file(name + "-plain.tif"), coded = dir.file(name + ".tif");
    if (runCommand("/usr/bin/convert '" + source + "' -compress none -define quantum:polarity=" +
                   polarity + " '" + plain + "'") != 0 ||
        runCommand("/usr/bin/tiffcp -c g4 " + tiffcpOptions + " '" + plain + "' '" + coded + "'") !=
            0)
      return std::string();
    return coded;
  }

  // The one strip of a TIFF file, located by tiffinfo.
  std::string stripBytes(const std::string& tiff) {
    const std::string report = output("/usr/bin/tiffinfo -s '" + tiff + "'");
    const size_t at = report.find("0: [");
    if (at == std::string::npos || report.find("1 Strips") == std::string::npos)
      return std::string();
    const long long offset = numberAfter(report.substr(at + 4), "");
    const long long count = numberAfter(report.substr(report.find(',', at) + 1), "");
    const std::string file = readFile(tiff);
    if (offset < 0 || count <= 0 || size_t(offset + count) > file.size())
      return std::string();
    return file.substr(size_t(offset), size_t(count));
  }

  // The CCITT stream of the first image of a PDF, as pdfimages gives it.
  std::string ccittStream(const std::string& pdf) {
    runCommand("rm -f '" + dir.file("out") + "'-*");
    if (runCommand("cd '" + dir.file("") + "' && /usr/bin/pdfimages -ccitt '" + pdf + "' out") != 0)
      return std::string();
    return readFile(dir.file("out-000.ccitt"));
  }

  // True when the page renders exactly as the bitmap.
  ::testing::AssertionResult rendersAs(const std::string& pdf, const std::vector<uint8_t>& pixels,
                                       int width, int height, int page = 1) {
    const Raster r = renderPage(pdf, 72, 72, true, page);
    if (r.width != width || r.height != height)
      return ::testing::AssertionFailure() << "rendered " << r.width << "x" << r.height;
    const long at = firstDifference(r.samples, pixels);
    if (at >= 0)
      return ::testing::AssertionFailure()
             << "first difference at pixel " << at % width << "," << at / width;
    return ::testing::AssertionSuccess();
  }
};

class PDFGroup4 : public Group4Fixture, public ::testing::TestWithParam<Group4Case> {
 protected:
  void SetUp() override {
    LUMBO_REQUIRE_ORACLE(haveTools(), "ImageMagick, libtiff-tools, poppler-utils or qpdf missing");
    source = makeSource("page");
    ASSERT_FALSE(source.empty());
    const Group4Case& c = GetParam();
    tiff = makeGroup4(source, "page", c.polarity, c.lsbFirst ? "-f lsb2msb" : "");
    ASSERT_FALSE(tiff.empty());
    strip = stripBytes(tiff);
    ASSERT_FALSE(strip.empty()) << "expected one strip in " << tiff;
    if (c.lsbFirst)
      for (char& b : strip)
        b = char(reversedByte(uint8_t(b)));
    sourcePixels = decodePNM(readFile(source)).samples;
  }

  std::string source, tiff;
  std::string strip;  // most significant bit first
  std::vector<uint8_t> sourcePixels;
};

TEST_P(PDFGroup4, UnmodifiedPagePassesTheStripThrough) {
  for (const char* option : {"", "ccitt", "fax"}) {
    SCOPED_TRACE(std::string("option '") + option + "'");
    Image image;
    ASSERT_GT(codecs::readFromFile(tiff, image), 0);
    const std::string pdf = dir.file("page.pdf");
    ASSERT_TRUE(codecs::writeToFile(pdf, image, 75, option));
    // Written from the kept data: the pixels were never needed.
    EXPECT_FALSE(image.hasPixelData());
    EXPECT_TRUE(qpdfClean(pdf));
    const std::string dictionary = qpdfObject(pdf, 4);
    EXPECT_NE(dictionary.find("/Filter /CCITTFaxDecode"), std::string::npos) << dictionary;
    EXPECT_EQ(dictionary.find("/BlackIs1 true") != std::string::npos, GetParam().blackIs1)
        << dictionary;
    EXPECT_EQ(ccittStream(pdf), strip);
    EXPECT_TRUE(rendersAs(pdf, sourcePixels, pageWidth, pageHeight));
  }
}

TEST_P(PDFGroup4, ChangedPageIsEncodedFromItsPixels) {
  enum Change { SetPixel, Crop, Resolution };
  for (Change change : {SetPixel, Crop, Resolution}) {
    SCOPED_TRACE("change " + std::to_string(int(change)));
    Image image;
    ASSERT_GT(codecs::readFromFile(tiff, image), 0);
    std::vector<uint8_t> expected = sourcePixels;
    int width = pageWidth, height = pageHeight;
    if (change == SetPixel) {
      // As the script binding sets a pixel: white in the black rectangle.
      Image::iterator at = image.begin().at(125, 15);
      at.setRGB(1, 1, 1);
      at.set(at);
      image.markModified();
      expected[15 * pageWidth + 125] = 255;
    } else if (change == Crop) {
      crop(image, 50, 7, 120, 40);
      width = 120;
      height = 40;
      expected.clear();
      for (int y = 7; y < 47; ++y)
        for (int x = 50; x < 170; ++x)
          expected.push_back(sourcePixels[size_t(y) * pageWidth + x]);
    } else {
      // Metadata alone does not touch the coded pixels.
      image.setResolution(300, 300);
    }
    const std::string pdf = dir.file("changed.pdf");
    ASSERT_TRUE(codecs::writeToFile(pdf, image, 75, ""));
    EXPECT_TRUE(qpdfClean(pdf));
    const std::string dictionary = qpdfObject(pdf, 4);
    EXPECT_NE(dictionary.find("/Filter /CCITTFaxDecode"), std::string::npos) << dictionary;
    const bool passed = ccittStream(pdf) == strip;
    EXPECT_EQ(passed, change == Resolution);
    if (!passed) {
      EXPECT_EQ(dictionary.find("/BlackIs1"), std::string::npos) << dictionary;
    }
    const int dpi = change == Resolution ? 300 : 72;
    const Raster r = renderPage(pdf, dpi, dpi, true);
    ASSERT_EQ(r.width, width);
    ASSERT_EQ(r.height, height);
    EXPECT_EQ(firstDifference(r.samples, expected), -1);
  }
}

TEST_P(PDFGroup4, OtherFiltersDecodeThePage) {
  for (const char* option : {"flate", "hex", "none"}) {
    SCOPED_TRACE(std::string("option '") + option + "'");
    Image image;
    ASSERT_GT(codecs::readFromFile(tiff, image), 0);
    const std::string pdf = dir.file("other.pdf");
    ASSERT_TRUE(codecs::writeToFile(pdf, image, 75, option));
    EXPECT_TRUE(qpdfClean(pdf));
    EXPECT_EQ(qpdfObject(pdf, 4).find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_TRUE(rendersAs(pdf, sourcePixels, pageWidth, pageHeight));
  }
}

INSTANTIATE_TEST_SUITE_P(Polarities, PDFGroup4, ::testing::ValuesIn(group4Cases),
                         [](const ::testing::TestParamInfo<Group4Case>& info) {
                           return std::string(info.param.name);
                         });

class PDFGroup4Pages : public Group4Fixture, public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBO_REQUIRE_ORACLE(haveTools(), "ImageMagick, libtiff-tools, poppler-utils or qpdf missing");
  }
};

TEST_F(PDFGroup4Pages, PagesOfAMultiPageFileInADocument) {
  const std::string first = makeSource("first"), second = makeSource("second", true);
  const std::string a = makeGroup4(first, "a", "min-is-white", "");
  const std::string b = makeGroup4(second, "b", "min-is-black", "-f lsb2msb");
  const std::string both = dir.file("both.tif");
  ASSERT_EQ(runCommand("/usr/bin/tiffcp '" + a + "' '" + b + "' '" + both + "'"), 0);

  const std::string pdf = dir.file("pages.pdf");
  {
    PDFDocumentFile document;
    ASSERT_TRUE(document.open(pdf, "test"));
    for (int page = 0; page < 2; ++page) {
      Image image;
      ASSERT_GT(codecs::readFromFile(both, image, "", page), 0);
      ASSERT_TRUE(document.writer()->beginPage(pageWidth, pageHeight));
      ASSERT_TRUE(document.writer()->showImage(image, 75, "", 0, 0, pageWidth, pageHeight));
      EXPECT_FALSE(image.hasPixelData()) << "page " << page;
    }
    ASSERT_TRUE(document.close());
  }
  EXPECT_TRUE(qpdfClean(pdf));
  EXPECT_TRUE(rendersAs(pdf, decodePNM(readFile(first)).samples, pageWidth, pageHeight, 1));
  EXPECT_TRUE(rendersAs(pdf, decodePNM(readFile(second)).samples, pageWidth, pageHeight, 2));
}

TEST_F(PDFGroup4Pages, PageOfSeveralStripsIsDecodedAndReencoded) {
  const std::string kept = makeGroup4(makeSource("kept"), "kept", "min-is-black", "");
  const std::string other = makeSource("other", true);
  const std::string strips = makeGroup4(other, "strips", "min-is-white", "-r 8");
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(strips.empty());
  ASSERT_NE(output("/usr/bin/tiffinfo -s '" + strips + "'").find("8 Strips"), std::string::npos);

  // The image held a page with kept data before: none of it may survive.
  Image image;
  ASSERT_GT(codecs::readFromFile(kept, image), 0);
  ASSERT_GT(codecs::readFromFile(strips, image), 0);
  EXPECT_TRUE(image.hasPixelData());
  codecs::KeptGroup4 data;
  EXPECT_FALSE(codecs::keptGroup4(image, data));
  const std::string pdf = dir.file("strips.pdf");
  ASSERT_TRUE(codecs::writeToFile(pdf, image, 75, ""));
  EXPECT_TRUE(qpdfClean(pdf));
  EXPECT_EQ(qpdfObject(pdf, 4).find("/BlackIs1"), std::string::npos);
  EXPECT_TRUE(rendersAs(pdf, decodePNM(readFile(other)).samples, pageWidth, pageHeight));
}

}  // namespace

}  // namespace lumbo::pdf
