// The codec registry: lookup by name and extension, probing, option strings
// and the file writing that never destroys an existing file for nothing.
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/SafeFileOutput.hh"
#include "CodecTestSupport.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

Image grayRamp(int width, int height, int bps = 8) {
  Image image;
  image.width = width;
  image.height = height;
  image.spp = 1;
  image.bps = static_cast<uint16_t>(bps);
  image.resize(width, height);
  uint8_t* p = image.pixelData();
  for (unsigned i = 0; i < image.stride() * unsigned(height); ++i)
    p[i] = static_cast<uint8_t>(i * 7);
  return image;
}

std::vector<std::string> primaryNames() {
  std::vector<std::string> names;
  for (const CodecEntry& e : registeredCodecs())
    if (e.primary)
      names.push_back(e.ext);
  return names;
}

}  // namespace

TEST(CodecRegistry, PrimaryNamesFollowTheProbingOrder) {
  // Only the codecs linked into this test are registered; whatever they are,
  // their relative order is the fixed one.
  const std::vector<std::string> order = {"pdf", "png", "tif", "bmp", "dcraw", "eps", "jpeg",
                                          "pcx", "pnm", "ps",  "raw", "xpm",   "tga"};
  std::vector<std::string> names = primaryNames();
  ASSERT_GE(names.size(), 3u);
  size_t last = 0;
  for (const std::string& n : names) {
    auto at = std::find(order.begin(), order.end(), n);
    ASSERT_NE(at, order.end()) << n;
    size_t pos = static_cast<size_t>(at - order.begin());
    EXPECT_GE(pos, last) << n;
    last = pos;
  }
  bool rawExplicit = false;
  for (const CodecEntry& e : registeredCodecs())
    if (std::string(e.ext) == "raw" && e.primary)
      rawExplicit = e.explicitOnly;
  EXPECT_TRUE(rawExplicit);
}

TEST(CodecRegistry, CodecPrefixAndExtension) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* rest;
    const char* ext;
  } cases[] = {
      {"jpeg:scan.dat", "jpeg", "scan.dat", "dat"},
      {"/tmp/a:b.png", "", "/tmp/a:b.png", "png"},
      {":x.png", "", ":x.png", "png"},
      {"raw:-", "raw", "-", ""},
      {"noext", "", "noext", ""},
      {".hidden", "", ".hidden", ""},
      {"dir.d/file", "", "dir.d/file", "d/file"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(splitCodecPrefix(name), c.prefix) << c.name;
    EXPECT_EQ(name, c.rest) << c.name;
    EXPECT_EQ(fileExtension(name), c.ext) << c.name;
  }
}

TEST(CodecRegistry, OptionStrings) {
  std::set<std::string> set = parseOptionSet("a,,B");
  EXPECT_EQ(set, (std::set<std::string>{"", "a", "b"}));
  EXPECT_EQ(joinOptions(set), ",a,b");
  EXPECT_TRUE(parseOptionSet("").empty());
  EXPECT_EQ(parseOptionSet("x;Y|z,"), (std::set<std::string>{"x", "y", "z"}));
  EXPECT_EQ(parseOptionSet("Q", false), (std::set<std::string>{"Q"}));
  std::set<std::string> opts = parseOptionSet("4:4:4,cache");
  EXPECT_TRUE(takeOption(opts, "cache"));
  EXPECT_FALSE(takeOption(opts, "cache"));
  EXPECT_EQ(joinOptions(opts), "4:4:4");
}

TEST(CodecRegistry, LookupByPrimaryNameOnly) {
  EXPECT_NE(findWriterCodec("pnm", ""), nullptr);
  EXPECT_NE(findWriterCodec("PNM", ""), nullptr);
  EXPECT_EQ(findWriterCodec("ppm", ""), nullptr);   // not a primary name
  EXPECT_EQ(findWriterCodec("tiff", ""), nullptr);  // primary is "tif"
  EXPECT_EQ(findWriterCodec("jpg", ""), nullptr);
  EXPECT_EQ(findWriterCodec("", "PPM"), findWriterCodec("pnm", ""));
  EXPECT_EQ(findWriterCodec("", "nosuch"), nullptr);
}

TEST(CodecRegistry, ProbingRecordsTheCodecAndRewinds) {
  TempDir dir;
  Image image = grayRamp(5, 3);
  ASSERT_TRUE(writeToFile(dir.file("a.pgm"), image));
  // Earlier codecs (PNG, ...) refuse first; the stream must be rewound.
  Image probed;
  EXPECT_EQ(readFromFile(dir.file("a.pgm"), probed), 1);
  EXPECT_EQ(probed.sourceCodecName(), "PNM");
  EXPECT_EQ(samples(probed), samples(image));

  Image named;
  EXPECT_EQ(readFromFile("pnm:" + dir.file("a.pgm"), named), 1);
  EXPECT_EQ(named.sourceCodecName(), "");
  Image wrongName;
  EXPECT_EQ(readFromFile("tiff:" + dir.file("a.pgm"), wrongName), 0);
  Image second;
  std::ifstream in(dir.file("a.pgm"), std::ios::binary);
  EXPECT_EQ(readFromStream(in, second, "pnm", "", 1), 0);  // one image per file
  Image missing;
  EXPECT_EQ(readFromFile(dir.file("missing.pgm"), missing), 0);
}

TEST(CodecRegistry, RawSamplesOnlyWhenNamed) {
  TempDir dir;
  Image image = grayRamp(4, 2);
  // The extension "raw" belongs to the camera codec first, when it is there.
  if (findWriterCodec("dcraw", "")) {
    EXPECT_EQ(findWriterCodec("", "raw"), findWriterCodec("dcraw", ""));
  }
  ASSERT_TRUE(writeToFile("raw:" + dir.file("y.bin"), image));
  EXPECT_EQ(readFile(dir.file("y.bin")).size(), 8u);
  Image probe;
  EXPECT_EQ(readFromFile(dir.file("y.bin"), probe), 0);  // never probed
  Image named;
  named.width = 4;
  named.spp = 1;
  named.bps = 8;
  EXPECT_EQ(readFromFile("raw:" + dir.file("y.bin"), named), 1);
  EXPECT_EQ(named.height, 2);
  EXPECT_EQ(samples(named), samples(image));
}

TEST(CodecRegistry, StandardStreams) {
  TempDir dir;
  Image image = grayRamp(3, 3);
  ASSERT_TRUE(writeToFile(dir.file("in.pgm"), image));
  std::ifstream file(dir.file("in.pgm"), std::ios::binary);
  std::streambuf* saved = std::cin.rdbuf(file.rdbuf());
  Image fromStdin;
  int result = readFromFile("-", fromStdin);
  std::cin.rdbuf(saved);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(samples(fromStdin), samples(image));

  std::ostringstream captured;
  std::streambuf* savedOut = std::cout.rdbuf(captured.rdbuf());
  bool written = writeToFile("pnm:-", image);
  std::cout.rdbuf(savedOut);
  EXPECT_TRUE(written);
  EXPECT_EQ(captured.str(), readFile(dir.file("in.pgm")));

  // A failed write to standard output fails that write only: the next one
  // is written, not refused as if the stream could not be opened.
  struct BreakableBuffer : std::stringbuf {
    bool broken = true;
    int_type overflow(int_type c) override { return broken ? EOF : std::stringbuf::overflow(c); }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      return broken ? 0 : std::stringbuf::xsputn(s, n);
    }
  } buffer;
  savedOut = std::cout.rdbuf(&buffer);
  testing::internal::CaptureStderr();
  const bool failed = writeToFile("pnm:-", image);
  buffer.broken = false;
  const bool next = writeToFile("pnm:-", image);
  const std::string report = testing::internal::GetCapturedStderr();
  std::cout.rdbuf(savedOut);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(next) << report;
  EXPECT_EQ(buffer.str(), readFile(dir.file("in.pgm")));
  EXPECT_EQ(report.find("could not be opened"), std::string::npos) << report;
}

TEST(CodecRegistry, FailedWritesLeaveTheOldFile) {
  TempDir dir;
  const std::string target = dir.file("keep.pgm");
  writeFile(target, "old contents");
  chmod(target.c_str(), 0640);
  Image rgba;
  rgba.width = rgba.height = 2;
  rgba.spp = 4;
  rgba.bps = 8;
  rgba.resize(2, 2);
  // No codec for the extension, and a codec that refuses the image.
  writeFile(dir.file("keep.nosuch"), "old contents");
  EXPECT_FALSE(writeToFile(dir.file("keep.nosuch"), rgba));
  EXPECT_EQ(readFile(dir.file("keep.nosuch")), "old contents");
  EXPECT_FALSE(writeToFile(target, rgba));
  EXPECT_EQ(readFile(target), "old contents");
  EXPECT_EQ(capture("ls -A '" + dir.path() + "'"),
            "keep.nosuch\nkeep.pgm\n");  // no temporaries left

  // A successful write replaces the file, keeping its mode.
  Image gray = grayRamp(2, 2);
  EXPECT_TRUE(writeToFile(target, gray));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(target).substr(0, 2), "P5");

  // A new file gets the mode the umask leaves, and the umask stays as it was.
  const mode_t saved = umask(027);
  EXPECT_TRUE(writeToFile(dir.file("new.pgm"), gray));
  EXPECT_EQ(umask(saved), mode_t(027));
  ASSERT_EQ(stat(dir.file("new.pgm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file that cannot take the bytes (a full disk) is told in one line with
// the system's reason, whatever codec writes it.
TEST(CodecRegistry, AFullDeviceIsToldOnceWithTheReason) {
  Image image;
  image.width = image.height = 64;
  image.spp = 1;  // every writer takes gray, XPM only gray
  image.bps = 8;
  image.resize(64, 64);
  for (unsigned i = 0; i < image.stride() * 64u; ++i)
    image.pixelData()[i] = uint8_t(i * 13);
  for (const char* codec :
       {"pnm", "png", "tif", "bmp", "jpeg", "pcx", "tga", "xpm", "ps", "eps", "raw"}) {
    SCOPED_TRACE(codec);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeToFile(std::string(codec) + ":/dev/full", image));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "lumbo: write: /dev/full: No space left on device\n");
  }
}

// finish() completes a file under its temporary name, commit() puts it in
// place, discard() drops it: several files can all be completed before any
// replaces its target.
TEST(CodecRegistry, FilesAreCompletedBeforeTheyReplaceTheirTargets) {
  TempDir dir;
  const std::string target = dir.file("doc.txt");
  writeFile(target, "old");
  {
    SafeFileOutput output;
    ASSERT_TRUE(output.open(target, "test"));
    output.stream() << "new";
    EXPECT_TRUE(output.finish());
    EXPECT_TRUE(output.finish());  // the first call's answer
    EXPECT_EQ(readFile(target), "old");
    EXPECT_NE(capture("ls -A '" + dir.path() + "'"), "doc.txt\n");  // the temporary file
    EXPECT_TRUE(output.commit());
    EXPECT_FALSE(output.commit());  // nothing left to commit
  }
  EXPECT_EQ(readFile(target), "new");
  {
    SafeFileOutput output;
    ASSERT_TRUE(output.open(target, "test"));
    output.stream() << "newer";
    EXPECT_TRUE(output.finish());
    output.discard();
    EXPECT_FALSE(output.commit());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(capture("ls -A '" + dir.path() + "'"), "doc.txt\n");
  // A directory that cannot take the temporary file: told at once.
  testing::internal::CaptureStderr();
  SafeFileOutput nowhere;
  EXPECT_FALSE(nowhere.open(dir.file("no/such/file"), "test"));
  EXPECT_TRUE(nowhere.failed());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lumbo: test: " + dir.file("no/such/file") + ": No such file or directory\n");
}

TEST(CodecRegistry, WritesFollowLinksAndKeepDevices) {
  TempDir dir;
  const std::string real = dir.file("real.pgm");
  writeFile(real, "old");
  ASSERT_EQ(symlink("real.pgm", dir.file("link.pgm").c_str()), 0);
  Image gray = grayRamp(2, 2);
  EXPECT_TRUE(writeToFile(dir.file("link.pgm"), gray));
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link.pgm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(real).substr(0, 2), "P5");

  EXPECT_TRUE(writeToFile("pnm:/dev/null", gray));
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A FIFO is written directly, not replaced by a regular file.
  const std::string fifo = dir.file("pipe.pgm");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  FILE* reader = popen(("cat '" + fifo + "'").c_str(), "r");
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(writeToFile(fifo, gray));
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), reader)) > 0)
    received.append(buffer, n);
  pclose(reader);
  EXPECT_EQ(received.substr(0, 2), "P5");
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A reader that recognises its format in damaged data says why in the one
// line of the failed read, naming the file whether it was probed or named;
// the registry adds nothing. Data read from memory has no file to name.
std::string le32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

TEST(CodecRegistry, AReadersRefusalIsTheOneLine) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* codec;
    const char* refusal;
  } cases[] = {
      {"head.pgm", "P5\n40 20\n255\n" + std::string(100, '\0'), "pnm", "PNM: %s truncated data"},
      {"head.bmp", "BM" + std::string(10, '\0'), "bmp", "BMP: %s truncated file header"},
      {"head.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xae\x42\x60\x82", 20), "png",
       "PNG: %s no IHDR chunk"},
      {"head.jpg", "\xff\xd8\xff\xe0\0\x10JF", "jpeg",
       "JPEG: %s JPEG datastream contains no image"},
      // Refusals that once came as a bare line before "no codec
      // recognised the data".
      {"bits.bmp",
       "BM" + le32(0) + le32(0) + le32(26) + le32(12) + std::string("\1\0\1\0\1\0\x30\x75", 8) +
           std::string(4, '\0'),
       "bmp", "BMP: %s Cannot read 30000 bit files."},
      {"header.bmp", "BM" + le32(0) + le32(0) + le32(26) + le32(66) + std::string(70, '\0'), "bmp",
       "BMP: %s Unknown header size: 66"},
      {"palette.png",
       std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\1\0\0\0\1\x08\x03\0\0\0", 29) +
           std::string("\0\0\0\0\0\0\0\0IEND\xae\x42\x60\x82", 16),
       "png", "PNG: %s indexed PNG but no palette"},
      {"depth.pcx", std::string("\x0a\x05\x01\x02", 4) + std::string(124, '\0'), "pcx",
       "PCX: %s invalid bit-depth: 2"},
      {"key.xpm", "/* XPM */\nstatic char *x[] = {\n\"1 1 1 1\",\n\"a m #000000\",\n\"a\"};\n",
       "xpm", "XPM: %s XPM color type: m not yet implemented."},
      {"ojpeg.tif",
       std::string("II*\0\x08\0\0\0\3\0", 10) + std::string("\0\1\3\0\1\0\0\0\1\0\0\0", 12) +
           std::string("\1\1\3\0\1\0\0\0\1\0\0\0", 12) +
           std::string("\1\2\4\0\1\0\0\0\0\0\0\0", 12) + std::string(4, '\0'),
       "tif", "TIFF: %s NYI: JPEGInterchangeFormat"}};
  for (const Case& c : cases) {
    const std::string file = dir.file(c.name);
    std::ofstream(file, std::ios::binary) << c.bytes;
    auto line = [&](const std::string& shown) {
      std::string text = std::string("lumbo: ") + c.refusal + "\n";
      return text.replace(text.find("%s "), 3, shown.empty() ? "" : shown + ": ");
    };
    for (const std::string prefix : {std::string(), c.codec + std::string(":")}) {
      Image image;
      testing::internal::CaptureStderr();
      EXPECT_EQ(readFromFile(prefix + file, image), 0) << prefix << file;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), line(file)) << prefix << file;
    }
    std::istringstream memory(c.bytes);
    Image image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFromStream(memory, image, ""), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line("")) << c.name;
  }
}

}  // namespace lumbo::codecs
