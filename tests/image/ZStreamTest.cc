// deflateToStream / inflateToStream against Python's zlib and zlib-flate.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "image/ZStream.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Repeatable for a given seed, since the standard fixes the output of mt19937. The loop may
// overshoot by part of a word, and resize() cuts it to the exact size.
std::string sampleText(size_t size, unsigned seed) {
  // Compressible but not trivial: words from a small vocabulary.
  static const char* words[] = {"lumbo ", "scan ", "page ", "pixel ", "gray\n", "0123 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size)
    s += words[rng() % 6];
  s.resize(size);
  return s;
}

// Bytes without repetition patterns, for which deflate finds practically nothing to shorten.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s)
    c = static_cast<char>(rng());
  return s;
}

// Returns whatever reached the stream even when deflating failed; a caller that cares must pass
// ok.
std::string deflateString(const std::string& in, int level, bool* ok = nullptr) {
  std::ostringstream out;
  bool result = deflateToStream(out, in.data(), static_cast<int>(in.size()), level);
  if (ok)
    *ok = result;
  return out.str();
}

// windowBits has zlib's meaning: 15 for a zlib header, 31 for gzip, 47 to detect either, negative
// for raw data. The result is filled on failure too, with the output written so far.
bool inflateString(const std::string& in, int windowBits, std::string& result) {
  std::ostringstream out;
  bool ok = inflateToStream(out, reinterpret_cast<const uint8_t*>(in.data()),
                            static_cast<int>(in.size()), windowBits);
  result = out.str();
  return ok;
}

// Inputs that stay below one chunk, span several, and do not compress.
TEST(Deflate, OutputInflatesWithPythonAndZlibFlate) {
  // Both readers are independent of the code under test, so an error shared by deflateToStream and
  // inflateToStream cannot hide here.
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/zlib-flate"), "zlib-flate missing");
  TempDir tmp;
  struct Case {
    std::string data;
    int level;
  } cases[] = {
      {"", 9},
      {"a", 9},
      {sampleText(5000, 1), 9},
      {sampleText(300000, 2), 6},
      {randomBytes(70000, 3), 9},  // incompressible: output > 4 chunks
      {randomBytes(20000, 4), 0},  // stored blocks
  };
  for (const auto& c : cases) {
    bool ok;
    std::string z = deflateString(c.data, c.level, &ok);
    ASSERT_TRUE(ok) << "size " << c.data.size();
    writeFile(tmp.file("in.z"), z);
    int status;
    std::string py =
        capture(std::string(kPython) +
                    " -c \"import sys,zlib; "
                    "sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read()))\" " +
                    tmp.file("in.z"),
                &status);
    EXPECT_EQ(status, 0);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes of
    // binary data, as EXPECT_EQ would.
    EXPECT_TRUE(py == c.data) << "python, size " << c.data.size();
    std::string flate = capture("/usr/bin/zlib-flate -uncompress < " + tmp.file("in.z"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(flate == c.data) << "zlib-flate, size " << c.data.size();
  }
}

// zlib accepts levels -1 to 9, so 42 is rejected when the stream is set up.
TEST(Deflate, RefusesNegativeLengthAndBadLevel) {
  std::ostringstream out;
  EXPECT_FALSE(deflateToStream(out, "x", -1, 9));
  EXPECT_FALSE(deflateToStream(out, "x", 1, 42));
}

TEST(Deflate, FailedOutputStreamIsFailure) {
  std::ostringstream out;
  // The stream is bad before the first write, so success of zlib alone must not be reported as
  // success.
  out.setstate(std::ios::badbit);
  std::string data = sampleText(1000, 5);
  EXPECT_FALSE(deflateToStream(out, data.data(), static_cast<int>(data.size()), 9));
}

// Streams made by Python in the three container formats, including a long
// run that compresses to far less than one output chunk.
TEST(Inflate, PythonStreamsInflateCompletely) {
  TempDir tmp;
  std::string text = sampleText(200000, 7);
  writeFile(tmp.file("text"), text);
  // Ends a few bytes past one output chunk: the last match is still pending
  // inside zlib when all input has been consumed.
  std::string run(16390, 'a');
  // 16390 is 16384 + 6, so a loop that stops as soon as the input is used up would lose the tail.
  writeFile(tmp.file("run"), run);
  struct Case {
    const char* name;
    std::string source;
    // The writer's and reader's window bits differ only in the auto row, where gzip is written
    // with 31 and detected with 47.
    int pyWbits;
    int windowBits;
  } cases[] = {
      {"zlib text", tmp.file("text"), 15, 15},
      {"gzip text", tmp.file("text"), 31, 31},
      {"raw text", tmp.file("text"), -15, -15},
      {"auto gzip", tmp.file("text"), 31, 47},
      {"gzip zeros", "", 31, 31},
      {"raw zeros", "", -15, -15},
      {"zlib zeros", "", 15, 15},
      {"raw run past one chunk", tmp.file("run"), -15, -15},
  };
  for (const auto& c : cases) {
    // An empty source stands for 1 MiB of zeros. The script builds the same data on its side, so
    // the two sizes must be changed together.
    std::string input = c.source.empty() ? std::string(1 << 20, '\0') : readFile(c.source);
    std::string script =
        "import sys,zlib\n"
        "data = open(sys.argv[1],'rb').read() if sys.argv[1] else bytes(1<<20)\n"
        "co = zlib.compressobj(9, zlib.DEFLATED, int(sys.argv[2]))\n"
        "sys.stdout.buffer.write(co.compress(data) + co.flush())\n";
    writeFile(tmp.file("make.py"), script);
    int status;
    // The quotes keep an empty source as an argument of its own; without them the window bits
    // would slide into argv[1] and argv[2] would be missing.
    std::string z = capture(std::string(kPython) + " " + tmp.file("make.py") + " '" + c.source +
                                "' " + std::to_string(c.pyWbits),
                            &status);
    ASSERT_EQ(status, 0) << c.name;
    std::string out;
    EXPECT_TRUE(inflateString(z, c.windowBits, out)) << c.name;
    // Checked apart from the contents so that a failure shows how many bytes are missing.
    EXPECT_EQ(out.size(), input.size()) << c.name;
    EXPECT_TRUE(out == input) << c.name;
  }
}

TEST(Inflate, RoundTripOfOwnDeflate) {
  // 16384 and 16385 lie on and just past a chunk boundary, and 0 covers a stream without any data.
  for (size_t size : {0u, 1u, 16384u, 16385u, 100000u}) {
    std::string data = sampleText(size, 11);
    std::string out;
    EXPECT_TRUE(inflateString(deflateString(data, 9), 15, out));
    EXPECT_TRUE(out == data) << size;
  }
}

// Input that ends early is not an error for inflateToStream: it keeps what could be decoded and
// returns true. Callers that need completeness have to compare the size themselves.
TEST(Inflate, TruncatedInputGivesPrefixAndTrue) {
  std::string data = sampleText(100000, 12);
  std::string z = deflateString(data, 9);
  std::string out;
  EXPECT_TRUE(inflateString(z.substr(0, z.size() / 2), 15, out));
  EXPECT_GT(out.size(), 0u);
  EXPECT_LT(out.size(), data.size());
  EXPECT_TRUE(data.compare(0, out.size(), out) == 0);
}

TEST(Inflate, FailuresReturnFalse) {
  std::string out;
  // Preset dictionary: zlib header with FDICT set (0x78 0xBB), dictid, data.
  TempDir tmp;
  int status;
  // With a preset dictionary, inflate stops and asks for it (Z_NEED_DICT). inflateToStream takes
  // no dictionary, so the stream cannot be decoded.
  std::string dictStream =
      capture(std::string(kPython) +
                  " -c \"import sys,zlib; "
                  "c=zlib.compressobj(9,zlib.DEFLATED,15,9,zlib.Z_DEFAULT_STRATEGY,b'dictionary'); "
                  "sys.stdout.buffer.write(c.compress(b'dictionary words')+c.flush())\"",
              &status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(inflateString(dictStream, 15, out));
  EXPECT_FALSE(inflateString("this is not zlib data", 15, out));
  EXPECT_FALSE(inflateString(deflateString("abc", 9), 99, out));  // bad window bits
  std::ostringstream sink;
  // The length has to be rejected before the null pointer is read.
  EXPECT_FALSE(inflateToStream(sink, nullptr, -5, 15));
  // A corrupt block in the middle of a valid stream.
  std::string z = deflateString(randomBytes(50000, 13), 9);
  // Starts well past the 2-byte zlib header and ends far from the trailer. If the damaged block is
  // a stored one, 0xFF is valid data there, and only the Adler-32 checksum at the end reveals the
  // change.
  for (size_t i = 100; i < 200; ++i)
    z[i] = static_cast<char>(0xFF);
  EXPECT_FALSE(inflateString(z, 15, out));
}

TEST(Inflate, FailedOutputStreamIsFailure) {
  std::string z = deflateString(sampleText(1000, 14), 9);
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  // The input itself is valid, so the failure can come only from the output stream.
  EXPECT_FALSE(inflateToStream(out, reinterpret_cast<const uint8_t*>(z.data()),
                               static_cast<int>(z.size()), 15));
}

}  // namespace

}  // namespace lumbo
