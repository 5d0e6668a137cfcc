// decodeUTF8 against Python's decoder and the malformed-input rules.
#include <gtest/gtest.h>

#include <sstream>

#include "image/UTF8.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Passes the size explicitly, so zero bytes inside the text are decoded like others instead of
// ending it.
std::vector<uint32_t> decode(const std::string& s) {
  return decodeUTF8(s.data(), s.size());
}

TEST(UTF8, ValidTextMatchesPython) {
  TempDir tmp;
  // Random code points from every sequence length (no surrogates), plus the
  // boundaries of each length; Python writes the bytes and the code points.
  std::string script =
      "import random, sys\n"
      "random.seed(5)\n"
      "cps = [0, 0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0x10000, 0x10ffff, 0xd7ff, 0xe000]\n"
      "ranges = [(1, 0x7f), (0x80, 0x7ff), (0x800, 0xd7ff), (0xe000, 0xffff), (0x10000, "
      "0x10ffff)]\n"
      "for i in range(5000):\n"
      "    lo, hi = random.choice(ranges)\n"
      "    cps.append(random.randint(lo, hi))\n"
      "text = ''.join(map(chr, cps)).encode('utf-8')\n"
      "open(sys.argv[1], 'wb').write(text)\n"
      "print(' '.join(str(ord(c)) for c in text.decode('utf-8')))\n";
  writeFile(tmp.file("gen.py"), script);
  int status;
  std::string listing =
      capture(std::string(kPython) + " " + tmp.file("gen.py") + " " + tmp.file("text"), &status);
  ASSERT_EQ(status, 0);
  std::vector<uint32_t> expected;
  std::istringstream in(listing);
  for (uint32_t cp; in >> cp;)
    expected.push_back(cp);
  // Ten boundary values plus 5000 random ones. A short count would mean the listing was not read
  // completely.
  ASSERT_EQ(expected.size(), 5010u);

  testing::internal::CaptureStderr();
  std::vector<uint32_t> got = decode(readFile(tmp.file("text")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got, expected);
}

// Malformed input is decoded on a best-effort basis with a diagnostic. 0xC3 followed by 'A' still
// joins the payload bits, (3 << 6) | 1 = 0xC1, and uses up the 'A'. The truncated 0xE2 0x82 gives
// (2 << 6) | 2 = 0x82. An impossible count of 8 swallows all eight bytes and yields a single 0.
TEST(UTF8, MalformedInputStillGivesCodePoints) {
  struct Case {
    std::string bytes;
    std::vector<uint32_t> codePoints;
    // Compared as a prefix, so a case may leave out the byte dump that ends the diagnostic.
    const char* message;  // start of the expected diagnostic, "" for none
  } cases[] = {
      {"a\xC3\xA9", {0x61, 0xE9}, ""},
      {"\xF0\x9F\x98\x80", {0x1F600}, ""},
      {"\x80", {0}, "invalid utf-8 count: 1 at byte 0: [80]"},
      {"\xC3"
       "A",
       {0xC1},
       "incorrect utf-8 multi-byte mark: at byte 1: c3 [41]"},
      {std::string("\xFF") + std::string(7, '\x80') + "z",
       {0, 'z'},
       "invalid utf-8 count: 8 at byte 0"},
      {"ab\xE2\x82",
       {'a', 'b', 0x82},
       "incorrect utf-8 multi-byte mark: truncated sequence at byte 2"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    std::vector<uint32_t> got = decode(c.bytes);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.codePoints) << c.message;
    // An empty message demands complete silence; as a prefix it would match any output.
    if (*c.message)
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    else
      EXPECT_EQ(err, "");
  }
}

TEST(UTF8, DiagnosticStaysShortForLongText) {
  std::string text(100000, 'x');
  // A lone continuation byte counts as a sequence of length 1 and yields one code point, so the
  // result keeps as many entries as the text has bytes.
  text[50000] = '\x80';
  testing::internal::CaptureStderr();
  std::vector<uint32_t> got = decode(text);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_LT(err.size(), 100u);
  // The dump shows at most a few bytes around the bad one, here four before and three after, which
  // bounds its length whatever the text size.
  EXPECT_NE(err.find("at byte 50000: 78 78 78 78 [80] 78 78 78"), std::string::npos) << err;
}

}  // namespace

}  // namespace lumbo
