// The shared helpers are the oracles' side of many tests: a wrong sample
// reader or a swallowed exit status would let faults through everywhere.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::testsupport {

TEST(TestSupportSamples, PackedSamplesFromTheTopBitAndWordsInHostOrder) {
  // gray2: 0b00 01 10 11 -> levels 0 1 2 3; a second byte of padding.
  Image g2 = makeImage(4, 1, 1, 2, {0x1B, 0xFF}, 2);
  EXPECT_EQ(sampleAt(g2, 0, 0), 0u);
  EXPECT_EQ(sampleAt(g2, 1, 0), 1u);
  EXPECT_EQ(sampleAt(g2, 3, 0), 3u);
  EXPECT_FALSE(g2.modified);
  // Only the second pair of bits changes: 00 01 10 11 becomes 00 10 10 11, which is 0x2B. The
  // padding byte must stay 0xFF, and rows() must leave it out.
  setSample(g2, 1, 0, 0, 2);
  EXPECT_EQ(bufferBytes(g2), (std::vector<uint8_t>{0x2B, 0xFF}));
  EXPECT_EQ(rows(g2), (std::vector<uint8_t>{0x2B}));

  Image rgb16 = makeImage(1, 2, 3, 16, words({1, 2, 3, 4, 5, 0xBEEF}));
  EXPECT_EQ(sampleAt(rgb16, 0, 1, 2), 0xBEEFu);
  setSample(rgb16, 0, 0, 1, 0x1234);
  // The offset counts bytes, so 2 is the second 16-bit sample, channel 1 of the first pixel.
  EXPECT_EQ(word(rgb16, 2), 0x1234);

  // Every layout: a sample written is read back, its neighbours untouched.
  for (int bps : {1, 2, 4, 8, 16}) {
    Image image = makeRandomImage(7, 3, 1, bps, unsigned(bps));
    const std::vector<uint8_t> before = bufferBytes(image);
    const uint32_t old = sampleAt(image, 5, 1);
    // Flipping the lowest bit gives a different value that is in range at every depth, even 1 bit.
    // Putting the old value back must then restore the whole buffer; a neighbour damaged by either
    // write would still differ.
    setSample(image, 5, 1, 0, old ^ 1u);
    EXPECT_EQ(sampleAt(image, 5, 1), old ^ 1u) << bps;
    setSample(image, 5, 1, 0, old);
    EXPECT_EQ(bufferBytes(image), before) << bps;
  }
}

TEST(TestSupportPnm, ReadsBinaryGrayAndColourAndRejectsTheRest) {
  int w = 0, h = 0;
  EXPECT_EQ(pnmSamples(std::string("P6\n1 1\n255\n") + "abc", &w, &h), toBytes("abc"));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(pnmSamples("P5 2 1 255\nxy"), toBytes("xy"));
  EXPECT_TRUE(pnmSamples("P5 2 2 255\nxy").empty());     // short
  EXPECT_TRUE(pnmSamples("P5 1 1 65535\nxy").empty());   // 16-bit
  EXPECT_TRUE(pnmSamples("P3 1 1 255\n1 2 3").empty());  // plain
  EXPECT_TRUE(pnmSamples("P5 -1 -1 255\nxyz").empty());  // nonsense size
}

TEST(TestSupportTools, ExitStatusAndOutputOfCommands) {
  // Starts at a value no command here returns, so a status that was never written shows.
  int status = 7;
  // The explicit length keeps the NUL in the expected string, which a plain literal would end at.
  EXPECT_EQ(capture("printf 'a\\0b'; exit 3", &status), std::string("a\0b", 3));
  EXPECT_EQ(status, 3);
  // The shell kills itself, so there is no exit code to report and -1 stands for that.
  capture("kill -9 $$", &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(runCommand("exit 0"), 0);
  EXPECT_EQ(runCommand("exit 5"), 5);
  EXPECT_FALSE(haveTool("/nonexistent/tool"));
  EXPECT_TRUE(haveTool("/bin/sh"));
}

TEST(TestSupportTools, ScratchDirectoryHoldsFilesAndGoesAway) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    writeFile(dir.file("x.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(readFile(dir.file("x.bin")), std::string("\0\1\2", 3));
    // Created while the first directory still exists, so the two paths must differ.
    TempDir other;
    EXPECT_NE(other.path(), path);
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(TestSupportTools, ImageMagickCountsDifferingPixels) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert) && haveTool(kCompare), "ImageMagick not installed");
  TempDir dir;
  const std::string a = dir.file("a.pgm"), b = dir.file("b.pgm");
  writeFile(a, std::string("P5 3 1 255\n") + "\x10\x20\x30");
  writeFile(b, std::string("P5 3 1 255\n") + "\x10\x21\x31");
  EXPECT_EQ(differingPixels(a, a), 0);
  // The last two pixels differ by a single level each, so the count must work without any
  // tolerance.
  EXPECT_EQ(differingPixels(a, b), 2);
  EXPECT_EQ(differingPixels(a, dir.file("missing.pgm")), -1);
}

// Under CI a missing oracle fails the test rather than skipping it.
void requireMissingOracle() {
  LUMBO_REQUIRE_ORACLE(false, "a tool");
}

TEST(RequireOracle, MissingToolFailsUnderCI) {
  const char* saved = std::getenv("CI");
  // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards the pointer
  // serves only to tell whether CI was set.
  const std::string previous = saved ? saved : "";
  setenv("CI", "true", 1);
  EXPECT_FATAL_FAILURE(requireMissingOracle(), "oracle missing (CI=true): a tool");
  // Later tests in this process see the same environment, so an unset CI is removed again rather
  // than left empty.
  if (saved)
    setenv("CI", previous.c_str(), 1);
  else
    unsetenv("CI");
}

}  // namespace lumbo::testsupport
