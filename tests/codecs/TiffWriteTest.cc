// The TIFF writer: pages checked with tiffinfo -D, decoded by ImageMagick
// and split by tiffsplit.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "codecs/Codecs.hh"
#include "codecs/tiff.hh"
#include "image/Image.hh"
#include "tests/codecs/TiffTestSupport.hh"

namespace lumbo::codecs {

using namespace tifftest;

namespace {

// Writes generated images through TIFF2Codec and checks the files both with external command-line
// tools and by reading them back with the codec itself. makeImage() fills an image from a seed,
// writeFile() or a writer from beginMultiWrite() stores it, and the samples are then compared with
// those of the source. The tests go from single pages in each layout, compression and byte order
// to multi-page files, appends and rewrites in place. Multi-page writers and their streams live in
// an inner block or a lambda, so that both are gone before anything reads the file.
struct ColourType {
  const char* name;
  int spp, bps;
};
// Only gray1 can be stored as Group 4. A new entry also changes the total that
// EveryColourTypeAndCompression expects at its end.
const ColourType colourTypes[] = {{"gray1", 1, 1},  {"gray2", 1, 2},   {"gray4", 1, 4},
                                  {"gray8", 1, 8},  {"gray16", 1, 16}, {"rgb8", 3, 8},
                                  {"rgb16", 3, 16}, {"rgba8", 4, 8}};

// Noise over gradients, with an odd width so rows end inside a byte.
void makeImage(Image& image, int spp, int bps, unsigned seed, int width = 75, int height = 41) {
  image.width = width;
  image.height = height;
  // The layout has to be known before resize(), because the bytes needed for a row follow from it:
  // 75 pixels take 75 bits as gray1 but 450 bytes as rgb16.
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height);
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  uint8_t* p = image.pixelData();
  const size_t rowBytes = image.stride();
  // About three bytes in four follow the gradient, which wraps at 256, and the others are random.
  // Byte 10 of row 2, for example, is 76 unless noise replaces it.
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      p[size_t(y) * rowBytes + i] = uint8_t(rng() % 4 ? (i * 7 + size_t(y) * 3) : rng());
  // The two resolutions differ so that a writer or reader that swaps them is noticed.
  image.setResolution(300, 200);
}

bool writeFile(const std::string& path, Image& image, const std::string& options) {
  std::ofstream out(path, std::ios::binary);
  TIFF2Codec codec;
  return codec.writeImage(out, image, 75, options) && out.good();
}

// Decodes page `index` and returns what readImageAt() gives, which the tests expect to be the
// number of pages in the file, whichever page was asked for. The raw bytes come from
// testsupport::readFile() instead.
int readFile(const std::string& path, Image& image, int index = 0) {
  std::ifstream in(path, std::ios::binary);
  TIFF2Codec codec;
  return codec.readImageAt(in, image, "", index);
}

// tiffinfo -D decodes every strip; any warning or error fails the check.
::testing::AssertionResult tiffinfoClean(const std::string& path) {
  const std::string out = combinedOutput("tiffinfo -D '" + path + "'");
  // The directory heading must be there too: a tool that is not installed or prints nothing would
  // otherwise pass for want of a warning.
  if (out.find("Warning") != std::string::npos || out.find("Error") != std::string::npos ||
      out.find("TIFF Directory") == std::string::npos)
    return ::testing::AssertionFailure() << out;
  return ::testing::AssertionSuccess();
}

TEST(TiffWrite, EveryColourTypeAndCompression) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  int written = 0;
  for (const ColourType& t : colourTypes)
    for (const char* compression : {"", "none", "g4", "deflate"})
      for (const char* order : {"littleendian", "bigendian"}) {
        // The empty compression leaves an option string such as ",bigendian", which makes the
        // writer choose by itself.
        const std::string options = std::string(compression) + "," + order;
        const std::string file = dir + "/" + t.name + "-" + compression + "-" + order + ".tif";
        SCOPED_TRACE(file);
        Image image;
        // The seed depends on the layout alone (gray8 gives 108, rgb8 gives 308), so each
        // compression and byte order stores the same pixels.
        makeImage(image, t.spp, t.bps, unsigned(t.spp * 100 + t.bps));
        const bool ok = writeFile(file, image, options);
        // Group 4 codes black and white only, so the write has to fail for the other seven
        // layouts. Those files are neither examined nor counted.
        if (std::string(compression) == "g4" && t.bps != 1) {
          EXPECT_FALSE(ok) << "Group 4 needs 1-bit gray";
          continue;
        }
        ASSERT_TRUE(ok);
        ++written;
        const std::string head = testsupport::readFile(file).substr(0, 4);
        // The byte order mark is followed by the number 42, the character '*', as a 16-bit value
        // in that order. The length 4 is given because the zero byte would end a plain C string
        // early.
        EXPECT_EQ(head,
                  std::string(order)[0] == 'b' ? std::string("MM\0*", 4) : std::string("II*\0", 4));
        EXPECT_TRUE(tiffinfoClean(file));
        const std::string info = combinedOutput("tiffinfo '" + file + "'");
        // With no compression named, 1-bit images are expected as Group 4 and all deeper ones as
        // Deflate.
        const bool expectG4 =
            std::string(compression) == "g4" || (std::string(compression).empty() && t.bps == 1);
        const bool expectNone = std::string(compression) == "none";
        EXPECT_NE(info.find(expectG4     ? "CCITT Group 4"
                            : expectNone ? "Compression Scheme: None"
                                         : "AdobeDeflate"),
                  std::string::npos)
            << info;
        // The outside decoder comes before the codec's own reader: a mistake made alike in writing
        // and reading would cancel out in the round trip below, but not here.
        EXPECT_TRUE(sameSamples(samplesOf(image), oracleSamples(file, image)));
        Image back;
        ASSERT_EQ(readFile(file, back), 1);
        EXPECT_EQ(back.spp, t.spp);
        EXPECT_EQ(back.bps, t.bps);
        EXPECT_EQ(back.xres, 300);
        EXPECT_EQ(back.yres, 200);
        EXPECT_TRUE(sameSamples(samplesOf(back), samplesOf(image)));
      }
  // Eight layouts with three compressions that suit them all, in two byte orders, make 48 files;
  // gray1 as Group 4 adds two. The count shows that no combination was skipped unnoticed.
  EXPECT_EQ(written, 8 * 3 * 2 + 2);
}

// Uncompressed strips go from the pixels to the stream: padded rows and
// 16-bit samples in the other byte order take the row-by-row path, and a
// stream that cannot seek still gets the same complete file.
TEST(TiffWrite, UncompressedRowsPaddedSwappedAndUnseekable) {
  const TempDir scratch;
  struct Case {
    const char* name;
    int spp, bps;
    unsigned padding;
    const char* order;
  };
  const Case cases[] = {{"gray8-padded", 1, 8, 5, "littleendian"},
                        {"rgb16-swapped", 3, 16, 0, "bigendian"},
                        {"gray1-padded", 1, 1, 3, "littleendian"}};
  // Accepts writes, refuses every seek and position query.
  struct Unseekable : std::stringbuf {
    // tellp() also ends up here, so the writer can neither move in the stream nor learn its
    // position.
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return -1; }
    pos_type seekpos(pos_type, std::ios::openmode) override { return -1; }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    makeImage(image, c.spp, c.bps, 11);
    // Copied before the stride changes, so the expected samples come from rows without padding.
    Image reference = image;
    if (c.padding) {
      // The extra bytes belong to memory only. If they reached the file, the rows would shift
      // against the reference.
      ASSERT_TRUE(setStride(image, image.naturalStride() + c.padding));
    }
    const std::string file = scratch.file(std::string(c.name) + ".tif");
    const std::string options = std::string("none,") + c.order;
    ASSERT_TRUE(writeFile(file, image, options));
    EXPECT_TRUE(tiffinfoClean(file));
    EXPECT_TRUE(sameSamples(samplesOf(reference), oracleSamples(file, reference)));

    Unseekable buffer;
    std::ostream out(&buffer);
    TIFF2Codec codec;
    ASSERT_TRUE(codec.writeImage(out, image, 75, options));
    // Byte for byte the same file, so offsets and layout must not depend on whether the stream can
    // seek.
    EXPECT_EQ(buffer.str(), testsupport::readFile(file));
  }
}

TEST(TiffWrite, RGBAHasExtraSamples) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  Image image;
  makeImage(image, 4, 8, 5);
  ASSERT_TRUE(writeFile(dir + "/rgba.tif", image, ""));
  // RGB accounts for three samples, and TIFF wants the fourth declared. The text reads as one
  // value of type SHORT, and that value, 2, means alpha that is not multiplied into the colours.
  EXPECT_NE(
      combinedOutput("tiffdump " + dir + "/rgba.tif").find("ExtraSamples (338) SHORT (3) 1<2>"),
      std::string::npos);
}

// Pages differing in layout, size and content (60x30, 70x31 and 80x32), so that a mixed-up order
// or a tag carried over from the page before shows. The caller owns the images and must keep them
// while it uses raw pointers to them.
std::vector<std::unique_ptr<Image>> threePages() {
  std::vector<std::unique_ptr<Image>> pages;
  const ColourType kinds[] = {{"gray1", 1, 1}, {"rgb8", 3, 8}, {"gray16", 1, 16}};
  for (int i = 0; i < 3; ++i) {
    pages.emplace_back(new Image);
    makeImage(*pages.back(), kinds[i].spp, kinds[i].bps, unsigned(40 + i), 60 + 10 * i, 30 + i);
  }
  return pages;
}

void checkSplit(const std::string& dir, const std::string& file,
                const std::vector<Image*>& expect) {
  // The command changes directory first so that the parts land there; `file` therefore has to be
  // an absolute path.
  ASSERT_EQ(runCommand("cd '" + dir + "' && tiffsplit '" + file + "' part-"), 0);
  // tiffsplit counts its parts in letters after the prefix. The name after the last page is needed
  // as well, so four names allow at most three pages in `expect`.
  const char* names[] = {"part-aaa.tif", "part-aab.tif", "part-aac.tif", "part-aad.tif"};
  for (size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string part = dir + "/" + names[i];
    EXPECT_TRUE(tiffinfoClean(part));
    EXPECT_TRUE(sameSamples(samplesOf(*expect[i]), oracleSamples(part, *expect[i])));
  }
  // One part too many would mean that the chain of directories runs on past the last page.
  EXPECT_NE(runCommand("test -e '" + dir + "/" + names[expect.size()] + "'"), 0);
}

TEST(TiffWrite, SeveralPagesSplitIntoCorrectPages) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  const std::string file = dir + "/three.tif";
  auto pages = threePages();
  {
    // Declared first and so destroyed last: the writer still has its stream when it goes, and the
    // stream then flushes the file.
    std::ofstream out(file, std::ios::binary);
    TIFF2Codec prototype;
    std::unique_ptr<ImageCodec> writer(prototype.beginMultiWrite(out, ""));
    ASSERT_TRUE(writer);
    // Each page brings its own compression, though the writer was begun with empty options. Only
    // this page has the 1-bit samples that Group 4 needs.
    EXPECT_TRUE(writer->writeMultiImage(*pages[0], 75, "g4"));
    EXPECT_TRUE(writer->writeMultiImage(*pages[1], 75, "deflate"));
    EXPECT_TRUE(writer->writeMultiImage(*pages[2], 75, "none"));
  }
  EXPECT_TRUE(tiffinfoClean(file));
  const std::string info = combinedOutput("tiffinfo " + file);
  EXPECT_NE(info.find("Subfile Type: multi-page document"), std::string::npos) << info;
  Image image;
  // Asked for page 0, the reader still reports all three pages.
  EXPECT_EQ(readFile(file, image, 0), 3);
  checkSplit(dir, file, {pages[0].get(), pages[1].get(), pages[2].get()});
}

TEST(TiffWrite, AppendingAddsPagesInTheFilesByteOrder) {
  for (const char* order : {"littleendian", "bigendian"}) {
    SCOPED_TRACE(order);
    const TempDir scratch;
    const std::string& dir = scratch.path();
    const std::string file = dir + "/book.tif";
    auto pages = threePages();
    {
      std::ofstream out(file, std::ios::binary);
      TIFF2Codec prototype;
      std::unique_ptr<ImageCodec> writer(prototype.beginMultiWrite(out, order));
      ASSERT_TRUE(writer->writeMultiImage(*pages[0], 75, order));
      ASSERT_TRUE(writer->writeMultiImage(*pages[1], 75, order));
    }
    {
      // Opening for both reading and writing keeps the contents, where the output stream above
      // starts with an empty file. An append has to read the header and directories already there.
      std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
      TIFF2Codec prototype;
      // the byte order comes from the file, whatever the options say
      std::unique_ptr<ImageCodec> writer(prototype.beginMultiWrite(io, "append,littleendian"));
      ASSERT_TRUE(writer->writeMultiImage(*pages[2], 75, "append,littleendian"));
    }
    // In the bigendian round the options of the append contradict the file. The mark must stay
    // 'M', and the tools below could not follow a directory written in the other order.
    EXPECT_EQ(testsupport::readFile(file)[0], order[0] == 'b' ? 'M' : 'I');
    EXPECT_TRUE(tiffinfoClean(file));
    Image image;
    EXPECT_EQ(readFile(file, image, 0), 3);
    checkSplit(dir, file, {pages[0].get(), pages[1].get(), pages[2].get()});
  }
}

TEST(TiffWrite, AppendingToAFileWithoutTIFFStartsAfresh) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  const std::string file = dir + "/empty.tif";
  // The empty file has to exist beforehand, since opening for reading and writing does not create
  // one.
  std::ofstream(file).close();
  Image page;
  makeImage(page, 1, 8, 3);
  {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    TIFF2Codec prototype;
    std::unique_ptr<ImageCodec> writer(prototype.beginMultiWrite(io, "append"));
    ASSERT_TRUE(writer->writeMultiImage(page, 75, ""));
  }
  EXPECT_TRUE(tiffinfoClean(file));
  Image back;
  // A result of 1 shows a complete new file holding just this page.
  EXPECT_EQ(readFile(file, back), 1);
  EXPECT_TRUE(sameSamples(samplesOf(back), samplesOf(page)));
}

TEST(TiffWrite, ThroughTheRegistry) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  Image image;
  makeImage(image, 3, 8, 77);
  // Goes through the general entry points, without naming the codec, and covers "zip" as an
  // option.
  EXPECT_TRUE(writeToFile(dir + "/a.tif", image, 75, "zip"));
  EXPECT_TRUE(tiffinfoClean(dir + "/a.tif"));
  Image back;
  EXPECT_EQ(readFromFile(dir + "/a.tif", back), 1);
  EXPECT_TRUE(sameSamples(samplesOf(back), samplesOf(image)));
  // a standard stream that cannot seek still takes a single page
  std::ostringstream mem;
  TIFF2Codec codec;
  EXPECT_TRUE(codec.writeImage(mem, image, 75, ""));
  std::istringstream in(mem.str());
  EXPECT_EQ(codec.readImageAt(in, back, "", 0), 1);
  EXPECT_TRUE(sameSamples(samplesOf(back), samplesOf(image)));
}

}  // namespace

// Reading pages by index through the registry remembers each file's chain of
// directories. A file rewritten in place (same size, pages in another order)
// or grown by an append must never be read through the chain of its old
// contents.
TEST(TiffWrite, RememberedDirectoryChainsFollowRewrittenFiles) {
  const TempDir scratch;
  const std::string file = scratch.path() + "/pages.tif";
  std::vector<std::unique_ptr<Image>> pages;
  for (unsigned i = 0; i < 4; ++i) {
    pages.emplace_back(new Image);
    // Equal size and layout with different seeds: uncompressed, the pages take the same room in
    // any order but can still be told apart.
    makeImage(*pages.back(), 1, 8, 11 + i, 40, 30);
  }
  auto writePages = [&](const std::vector<int>& order, std::ios::openmode mode,
                        const std::string& options) {
    // The caller's mode decides what happens to old contents: truncation starts afresh, while
    // reading and writing together changes the existing file in place.
    std::fstream out(file, mode | std::ios::binary);
    TIFF2Codec prototype;
    std::unique_ptr<ImageCodec> writer(prototype.beginMultiWrite(out, options));
    ASSERT_TRUE(writer);
    // A failed ASSERT leaves only this lambda, not the test around it.
    for (int i : order)
      ASSERT_TRUE(writer->writeMultiImage(*pages[size_t(i)], 75, options));
  };
  // `index` is the position in the file, `page` the image in `pages` expected there.
  auto expectPage = [&](int index, int page) {
    SCOPED_TRACE("index " + std::to_string(index));
    Image image;
    ASSERT_GT(readFromFile(file, image, "", index), 0);
    EXPECT_TRUE(sameSamples(samplesOf(image), samplesOf(*pages[size_t(page)])));
  };

  writePages({0, 1, 2}, std::ios::out | std::ios::trunc, "none");
  const auto size = testsupport::readFile(file).size();
  // The last page is read first, so the whole chain has been walked before the file changes.
  expectPage(2, 2);
  expectPage(1, 1);

  // Same size, same inode, other order: the remembered offsets are stale.
  writePages({2, 0, 1}, std::ios::in | std::ios::out, "none");
  // Without equal sizes the test would prove little, as the size alone would give the change away.
  ASSERT_EQ(testsupport::readFile(file).size(), size);
  // The file now holds pages 2, 0, 1, so index 2 must give page 1; through the old chain it could
  // give something else.
  expectPage(2, 1);
  expectPage(0, 2);
  expectPage(1, 0);

  // Grown in place: the new last page is found and counted.
  writePages({3}, std::ios::in | std::ios::out, "append");
  Image counted;
  EXPECT_EQ(readFromFile(file, counted, "", 0), 4);
  expectPage(3, 3);
  // The append must leave the earlier pages where they were.
  expectPage(2, 1);
}

}  // namespace lumbo::codecs
