// PNM and raw samples against netpbm: files made by netpbm read with the
// expected pixel type and written back equal to netpbm's own conversion.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include "codecs/Codecs.hh"
#include "CodecTestSupport.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

// An empty oracle fits files whose maximum fills a bit depth, since writing them back keeps every
// value. Other maxima are rescaled on reading, so the file to compare with comes from pamdepth.
struct PNMCase {
  const char* name;
  const char* make;    // shell command writing the fixture to $F
  const char* oracle;  // command writing what the image must equal to $O ("" = the fixture)
  int spp, bps;
};

// The image takes the smallest depth of 1, 2, 4, 8 or 16 bits that holds the maximum, and samples
// are stretched to its full range. A maximum of 5 needs 3 bits, so it becomes 4 bits with 5 mapped
// to 15; 1000 becomes 16 bits with 1000 mapped to 65535.
const PNMCase pnmCases[] = {
    {"gray8", "pgmramp -lr 37 11 >$F", "", 1, 8},
    {"gray8 plain", "pgmramp -lr 37 11 | pnmtopnm -plain >$F", "", 1, 8},
    {"gray16", "pgmramp -lr 37 11 | pamdepth 65535 >$F", "", 1, 16},
    {"gray16 plain", "pgmramp -lr 37 11 | pamdepth 65535 | pnmtopnm -plain >$F", "", 1, 16},
    {"gray maxval 100", "pgmramp -lr 37 11 | pamdepth 100 >$F", "pamdepth 255 $F >$O", 1, 8},
    {"gray maxval 100 plain", "pgmramp -lr 37 11 | pamdepth 100 | pnmtopnm -plain >$F",
     "pamdepth 255 $F >$O", 1, 8},
    {"gray maxval 1000", "pgmramp -lr 37 11 | pamdepth 1000 >$F", "pamdepth 65535 $F >$O", 1, 16},
    {"gray maxval 1000 plain", "pgmramp -lr 37 11 | pamdepth 1000 | pnmtopnm -plain >$F",
     "pamdepth 65535 $F >$O", 1, 16},
    {"gray4", "pgmramp -lr 37 11 | pamdepth 15 >$F", "", 1, 4},
    {"gray2", "pgmramp -lr 37 11 | pamdepth 3 >$F", "", 1, 2},
    {"gray maxval 1", "pgmramp -lr 37 11 | pamdepth 1 >$F", "", 1, 1},
    {"gray maxval 5", "pgmramp -lr 37 11 | pamdepth 5 >$F", "pamdepth 15 $F >$O", 1, 4},
    {"bitmap", "pbmmake -gray 13 7 >$F", "", 1, 1},
    {"bitmap plain", "pbmmake -gray 13 7 | pnmtopnm -plain >$F", "", 1, 1},
    {"rgb8", "/usr/bin/convert -size 23x9 gradient:red-blue -depth 8 ppm:$F", "", 3, 8},
    {"rgb8 plain",
     "/usr/bin/convert -size 23x9 gradient:red-blue -depth 8 ppm:- | pnmtopnm -plain >$F", "", 3,
     8},
    {"rgb16", "/usr/bin/convert -size 23x9 gradient:red-blue -depth 8 ppm:- | pamdepth 65535 >$F",
     "", 3, 16},
    {"rgb maxval 100",
     "/usr/bin/convert -size 23x9 gradient:red-blue -depth 8 ppm:- | pamdepth 100 >$F",
     "pamdepth 255 $F >$O", 3, 8},
    {"rgb maxval 1000 plain",
     "/usr/bin/convert -size 23x9 gradient:red-blue -depth 8 ppm:- | pamdepth 1000 | pnmtopnm "
     "-plain >$F",
     "pamdepth 65535 $F >$O", 3, 16},
};

// Fills in both quoted paths, $F before $O. Since every search restarts at the front, neither path
// may contain one of the two marks.
std::string substitute(std::string command, const std::string& f, const std::string& o) {
  for (std::string::size_type at; (at = command.find("$F")) != std::string::npos;)
    command.replace(at, 2, "'" + f + "'");
  for (std::string::size_type at; (at = command.find("$O")) != std::string::npos;)
    command.replace(at, 2, "'" + o + "'");
  return command;
}

}  // namespace

TEST(PNMCodec, NetpbmFilesReadAndWriteBack) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/pamdepth") && haveTool("/usr/bin/compare"),
                       "netpbm or ImageMagick missing");
  TempDir dir;
  for (const PNMCase& c : pnmCases) {
    SCOPED_TRACE(c.name);
    const std::string fixture = dir.file("in.pnm"), oracle = dir.file("oracle.pnm");
    ASSERT_EQ(runCommand("set -e; " + substitute(c.make, fixture, oracle)), 0);
    std::string expected = fixture;
    // Only rescaled cases have a command here; for the others the fixture itself is what the
    // written file must equal.
    if (*c.oracle) {
      ASSERT_EQ(runCommand(substitute(c.oracle, fixture, oracle)), 0);
      expected = oracle;
    }
    Image image;
    ASSERT_EQ(readFromFile(fixture, image), 1);
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(image.bps, c.bps);
    // The empty form writes binary samples and plain writes decimal text. Both must give the same
    // pixels, whatever form the fixture had.
    for (const char* form : {"", "plain"}) {
      const std::string out = dir.file("out.pnm");
      ASSERT_TRUE(writeToFile(out, image, 75, form));
      EXPECT_EQ(differingPixels(out, expected), 0) << "form '" << form << "'";
      // And our reader agrees with itself on what we wrote.
      Image again;
      ASSERT_EQ(readFromFile(out, again), 1);
      EXPECT_EQ(samples(again), samples(image));
    }
  }
}

TEST(PNMCodec, HeaderDetails) {
  TempDir dir;
  // A comment line, and exactly one white-space byte before binary samples
  // that themselves look like white space.
  writeFile(dir.file("a.pgm"), std::string("P5\n# comment\n3 1\n255\n") + "\n\t ");
  // One Image serves three reads of different size and depth, so each read must replace the layout
  // left by the one before.
  Image image;
  ASSERT_EQ(readFromFile(dir.file("a.pgm"), image), 1);
  EXPECT_EQ(samples(image), (std::vector<uint16_t>{'\n', '\t', ' '}));
  // ASCII samples above the maximum are clamped, plain bits need no spaces.
  writeFile(dir.file("b.pgm"), "P2 2 1 15 15 99");
  ASSERT_EQ(readFromFile(dir.file("b.pgm"), image), 1);
  // The maximum is 15, so 99 is cut to 15 and both samples are full white, which samples() gives
  // as 255.
  EXPECT_EQ(samples(image), (std::vector<uint16_t>{255, 255}));
  writeFile(dir.file("c.pbm"), "P1 4 1 0110");
  ASSERT_EQ(readFromFile(dir.file("c.pbm"), image), 1);
  // In a bitmap 1 is black and 0 is white, so 0110 reads as white, black, black, white.
  EXPECT_EQ(samples(image), (std::vector<uint16_t>{255, 0, 0, 255}));
  // Written forms.
  Image gray;
  gray.width = 2;
  gray.height = 1;
  gray.spp = 1;
  gray.bps = 8;
  gray.resize(2, 1);
  // The form is given in capitals here and in small letters above; both must select text output,
  // whose magic number for gray is P2 instead of P5.
  ASSERT_TRUE(writeToFile(dir.file("d.pgm"), gray, 75, "PLAIN"));
  EXPECT_EQ(readFile(dir.file("d.pgm")).substr(0, 3), "P2\n");
  ASSERT_TRUE(writeToFile(dir.file("e.pgm"), gray));
  EXPECT_EQ(readFile(dir.file("e.pgm")).substr(0, 3), "P5\n");
}

TEST(PNMCodec, BadFilesFail) {
  TempDir dir;
  // The truncated files stop short of what their headers ask for: 10 of 16 bytes, 23 of 24, 4 of 9
  // numbers and 4 of 9 bits. The huge one would take 1.2e19 bytes, more than a signed 64-bit
  // number holds, and 65536 is one above the largest maximum the format allows.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated binary", std::string("P5 4 4 255\n") + std::string(10, 'x')},
      {"truncated 16 bit", std::string("P6 2 2 65535\n") + std::string(23, 'x')},
      {"truncated ascii", "P2 3 3 255 1 2 3 4"},
      {"truncated bits", "P1 3 3 0 1 0 1"},
      {"zero width", "P5 0 4 255\n"},
      {"zero maxval", "P5 1 1 0\nx"},
      {"maxval too large", "P5 1 1 65536\nxx"},
      {"huge", "P6 2000000000 2000000000 255\n"},
      {"no size", "P5 # x\n"},
      {"not pnm", "P7 1 1 255\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    writeFile(dir.file("bad.pnm"), c.second);
    Image image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFromFile("pnm:" + dir.file("bad.pnm"), image), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // A damaged file of the format says why, naming the file.
    if (std::string(c.first) != "not pnm")
      EXPECT_NE(err.find("lumbo: PNM: " + dir.file("bad.pnm") + ": "), std::string::npos) << err;
  }
}

TEST(RAWCodec, RowsAndHeights) {
  TempDir dir;
  writeFile(dir.file("250"), std::string(250, 'a'));
  writeFile(dir.file("99"), std::string(99, 'a'));
  writeFile(dir.file("300"), std::string(300, 'b'));
  writeFile(dir.file("200"), std::string(200, 'b'));
  // A row is 100 bytes. With height 0 the file size decides: 250 bytes give 2 rows and the
  // remaining 50 are dropped, while 99 give none and fail. A height set beforehand must be filled,
  // so 200 bytes are too few for 3 rows. The row count is checked only after a successful read.
  struct Case {
    const char* file;
    int height;
    int result;
    int rows;
  } cases[] = {{"250", 0, 1, 2}, {"99", 0, 0, 0}, {"300", 3, 1, 3}, {"200", 3, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Image image;
    // Raw samples have no header, so the caller must describe the layout in the image before
    // reading.
    image.width = 100;
    image.height = c.height;
    image.spp = 1;
    image.bps = 8;
    EXPECT_EQ(readFromFile("raw:" + dir.file(c.file), image), c.result);
    if (c.result) {
      EXPECT_EQ(image.height, c.rows);
    }
  }
  Image undefined;
  // An image without a width or pixel type gives no row length, so the same 250 bytes that were
  // read above must be refused.
  EXPECT_EQ(readFromFile("raw:" + dir.file("250"), undefined), 0);
}

}  // namespace lumbo::codecs
