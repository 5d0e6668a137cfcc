// Broken and hostile TIFF files: each one must fail cleanly or decode what
// it can; none may crash, hang or read out of bounds (run under the
// sanitizer build as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "codecs/tiff.hh"
#include "image/Image.hh"
#include "tests/codecs/TiffTestSupport.hh"

namespace lumbo::codecs {

using namespace tifftest;

namespace {

// A little-endian TIFF built entry by entry: an 8-bit gray image of 16 x 8
// pixels in two strips of 4 rows.
struct Builder {
  struct Field {
    uint16_t tag, type;
    uint32_t count;
    std::string value;  // bytes of the value, inline when 4 or fewer
  };
  // Holds at most one entry per tag, since set() replaces; the order is free because build()
  // sorts.
  std::vector<Field> fields;
  // Placed straight after the 8-byte header, so the first byte lies at file offset 8. The offsets
  // in tag 273 are plain numbers and do not follow a change here: a test that alters the strip
  // sizes must set 273 and 279 again.
  std::string strips;
  uint32_t nextIFD = 0;
  // Links the directory to itself and overrides nextIFD. It is a flag because the directory's own
  // offset is known only inside build().
  bool selfLink = false;

  // The braces build the string from a list of chars, so zero bytes are kept. Bits above the
  // lowest 16 are dropped.
  static std::string le16(uint32_t v) { return std::string{char(v), char(v >> 8)}; }
  static std::string le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  }

  // The good baseline that the tests then damage: samples run 0, 2, 4 to 254, and each strip holds
  // 4 rows of 16 bytes, so the strips start at 8 and 8 + 64 = 72.
  Builder() {
    for (int i = 0; i < 16 * 8; ++i)
      strips.push_back(char(i * 2));
    set(256, 4, 1, le32(16));
    set(257, 4, 1, le32(8));
    set(258, 3, 1, le16(8));
    set(262, 3, 1, le16(1));
    set(273, 4, 2, le32(8) + le32(8 + 64));
    set(278, 4, 1, le32(4));
    set(279, 4, 2, le32(64) + le32(64));
  }
  // Replaces an entry whole, type and count included, or adds a new one. The count is never
  // checked against the length of the value, which lets a test write a field that lies about its
  // size.
  void set(uint16_t tag, uint16_t type, uint32_t count, const std::string& value) {
    for (auto& f : fields)
      if (f.tag == tag) {
        f = Field{tag, type, count, value};
        return;
      }
    fields.push_back(Field{tag, type, count, value});
  }
  void remove(uint16_t tag) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [tag](const Field& f) { return f.tag == tag; }),
                 fields.end());
  }
  // Lays the file out as header, strips, out-of-line values, directory. For the unedited builder
  // the strips end at 136, the two offsets go to 136, the two byte counts to 144 and the directory
  // to 152; with 7 entries it takes 2 + 84 + 4 bytes, so the file has 242. The directory comes
  // last, which IFDLoopsEnd relies on.
  std::string build() const {
    std::vector<Field> sorted = fields;
    // TIFF wants the entries in ascending tag order. Tags are unique here, so an unstable sort
    // gives one result.
    std::sort(sorted.begin(), sorted.end(),
              [](const Field& a, const Field& b) { return a.tag < b.tag; });
    std::string file = "II" + le16(42) + le32(0) + strips;
    // out-of-line values
    std::vector<uint32_t> at(sorted.size(), 0);
    for (size_t i = 0; i < sorted.size(); ++i)
      if (sorted[i].value.size() > 4) {
        // TIFF values start on even offsets, so an odd length before them is padded.
        if (file.size() % 2)
          file.push_back('\0');
        at[i] = uint32_t(file.size());
        file += sorted[i].value;
      }
    if (file.size() % 2)
      file.push_back('\0');
    const uint32_t ifd = uint32_t(file.size());
    // The directory's offset is known only now; the header was written with 0 in its place.
    file.replace(4, 4, le32(ifd));
    file += le16(uint32_t(sorted.size()));
    for (size_t i = 0; i < sorted.size(); ++i) {
      const Field& f = sorted[i];
      file += le16(f.tag) + le16(f.type) + le32(f.count);
      // Inline or out of line goes by the bytes really given, not by type and count, so a field
      // with a false count still gets a valid offset to its few bytes. Short values sit at the
      // front of the 4 bytes, with zeros behind.
      std::string v = f.value.size() > 4 ? le32(at[i]) : f.value;
      v.resize(4, '\0');
      file += v;
    }
    file += le32(selfLink ? ifd : nextIFD);
    return file;
  }
};

// Returns what readImageAt returns: the page count when index 0 is read, 1 for a later page, 0 for
// a refusal or an index past the last page.
int readBytes(const std::string& bytes, Image& image, int index = 0) {
  std::istringstream in(bytes);
  TIFF2Codec codec;
  const int result = codec.readImageAt(in, image, "", index);
  // A page kept coded (one Group 4 strip) decodes only now: the hostile
  // bytes must reach the decoder here too.
  if (result > 0)
    image.pixelData();
  return result;
}

// Guards the other tests: if the unedited file did not read, the refusals expected below would
// prove nothing.
TEST(TiffHostile, TheBuilderMakesAGoodFile) {
  Image image;
  ASSERT_EQ(readBytes(Builder().build(), image), 1);
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 8);
  // Sample 17 is column 1 of row 1, and 17 * 2 = 34.
  EXPECT_EQ(image.pixelData()[17], 34);
}

TEST(TiffHostile, TableOfBrokenFiles) {
  struct Case {
    const char* name;
    void (*edit)(Builder&);
    int result;       // readImageAt at index 0
    int firstSample;  // of the decoded image, -1: not checked
  };
  // The counts in the two huge-count cases are chosen for 32-bit arithmetic: 0x40000000 values of
  // 4 bytes come to 2^32, which wraps to 0, and 0x20000001 values of 8 bytes wrap to 8, just the
  // number of bytes that are there. A size check has to multiply in 64 bits to notice either.
  const Case cases[] = {
      {"RowsPerStrip 0 is the whole height",
       [](Builder& b) {
         // One strip then holds all 16 * 8 = 128 bytes, so offset and byte count shrink to a
         // single value.
         b.set(278, 4, 1, Builder::le32(0));
         b.set(273, 4, 1, Builder::le32(8));
         b.set(279, 4, 1, Builder::le32(128));
       },
       1, 0},
      {"huge count", [](Builder& b) { b.set(273, 4, 0x40000000, Builder::le32(8) + "xxxx"); }, 0,
       -1},
      {"huge count times type size wraps 32 bits",
       [](Builder& b) { b.set(279, 12, 0x20000001, Builder::le32(64) + "xxxx"); }, 1, 0},
      {"zero denominators",
       [](Builder& b) {
         // A resolution of 300/0 must neither divide by zero nor cost the page its pixels.
         b.set(282, 5, 1, Builder::le32(300) + Builder::le32(0));
         b.set(283, 5, 1, Builder::le32(300) + Builder::le32(0));
       },
       1, 0},
      {"unknown field type is skipped", [](Builder& b) { b.set(258, 99, 1, Builder::le16(8)); }, 1,
       0},
      {"unknown type on an unknown tag", [](Builder& b) { b.set(40000, 0, 7, "abcd"); }, 1, 0},
      {"one strip offset of two", [](Builder& b) { b.set(273, 4, 1, Builder::le32(8)); }, 1, 0},
      {"no strip offsets", [](Builder& b) { b.remove(273); }, 0, -1},
      // A strip that cannot be read at all is no page (a batch job would
      // file it as a blank one).
      {"strip beyond the file",
       [](Builder& b) { b.set(273, 4, 2, Builder::le32(1 << 30) + Builder::le32(1 << 30)); }, 0,
       -1},
      {"second strip beyond the file",
       [](Builder& b) { b.set(273, 4, 2, Builder::le32(8) + Builder::le32(1 << 30)); }, 0, -1},
      {"tile beyond the file",
       [](Builder& b) {
         // One 16 x 16 tile covers the image and takes 256 bytes; its offset of 2^30 is far past
         // the end of the file.
         b.set(322, 3, 1, Builder::le16(16));
         b.set(323, 3, 1, Builder::le16(16));
         b.set(273, 4, 1, Builder::le32(1 << 30));
         b.set(279, 4, 1, Builder::le32(256));
       },
       0, -1},
      {"truncated last strip keeps its rows",
       [](Builder& b) { b.set(279, 4, 2, Builder::le32(64) + Builder::le32(20)); }, 1, 0},
      {"byte counts beyond the file",
       [](Builder& b) { b.set(279, 4, 2, Builder::le32(~0u) + Builder::le32(~0u)); }, 1, 0},
      {"width zero", [](Builder& b) { b.set(256, 4, 1, Builder::le32(0)); }, 0, -1},
      {"height zero", [](Builder& b) { b.set(257, 4, 1, Builder::le32(0)); }, 0, -1},
      {"huge width and height",
       [](Builder& b) {
         // As a signed 32-bit number this is -1, and the product of the two does not fit a signed
         // 64-bit one.
         b.set(256, 4, 1, Builder::le32(0xFFFFFFFF));
         b.set(257, 4, 1, Builder::le32(0xFFFFFFFF));
       },
       0, -1},
      {"gigabytes of pixels from a tiny file",
       [](Builder& b) {
         // 40000 * 40000 is 1.6 billion, still below 2^31, so an overflow check alone would let it
         // pass; the size has to be weighed against the data in the file.
         b.set(256, 4, 1, Builder::le32(40000));
         b.set(257, 4, 1, Builder::le32(40000));
       },
       0, -1},
      {"bits per sample 3", [](Builder& b) { b.set(258, 3, 1, Builder::le16(3)); }, 0, -1},
      {"bits per sample 0", [](Builder& b) { b.set(258, 3, 1, Builder::le16(0)); }, 0, -1},
      {"two samples", [](Builder& b) { b.set(277, 3, 1, Builder::le16(2)); }, 0, -1},
      {"mixed bits per sample",
       [](Builder& b) {
         b.set(277, 3, 1, Builder::le16(3));
         b.set(258, 3, 3, Builder::le16(8) + Builder::le16(8) + Builder::le16(16));
       },
       0, -1},
      {"unknown compression", [](Builder& b) { b.set(259, 3, 1, Builder::le16(7)); }, 0, -1},
      // No false colours: L*a*b* is read only as it is converted.
      {"ITU L*a*b*", [](Builder& b) { b.set(262, 3, 1, Builder::le16(10)); }, 0, -1},
      {"L*a*b* of 4-bit samples",
       [](Builder& b) {
         b.set(262, 3, 1, Builder::le16(8));
         b.set(258, 3, 1, Builder::le16(4));
       },
       0, -1},
      {"CCITT on 8-bit samples", [](Builder& b) { b.set(259, 3, 1, Builder::le16(4)); }, 0, -1},
      // The fax decoder codes at most 2^20 columns: a wider page would be
      // gigabytes of white, so it is refused before anything is allocated.
      {"fax page 2^29 wide",
       [](Builder& b) {
         // At one bit per pixel a row takes 2^26 bytes, so 60 rows would need 3.75 GiB.
         b.set(256, 4, 1, Builder::le32(1u << 29));
         b.set(257, 4, 1, Builder::le32(60));
         b.set(258, 3, 1, Builder::le16(1));
         b.set(259, 3, 1, Builder::le16(4));
       },
       0, -1},
      {"compression 2 page 2^29 wide",
       [](Builder& b) {
         // A single row, so the refusal has to come from the width and not from the number of
         // rows.
         b.set(256, 4, 1, Builder::le32(1u << 29));
         b.set(257, 4, 1, Builder::le32(1));
         b.set(258, 3, 1, Builder::le16(1));
         b.set(259, 3, 1, Builder::le16(2));
       },
       0, -1},
      // A Group 4 row costs at least one bit: 128 bytes code 1024 rows.
      {"more fax rows than the strips can code",
       [](Builder& b) {
         // The width is exactly the 2^20 columns allowed, so only the rows can cause the refusal:
         // each strip of 64 bytes has 512 bits for its 600 rows.
         b.set(256, 4, 1, Builder::le32(1u << 20));
         b.set(257, 4, 1, Builder::le32(1200));
         b.set(258, 3, 1, Builder::le16(1));
         b.set(259, 3, 1, Builder::le16(4));
         b.set(278, 4, 1, Builder::le32(600));
       },
       0, -1},
      {"YCbCrPositioning on RGB data is irrelevant",
       [](Builder& b) {
         // Both fields concern YCbCr data alone. The photometric value stays 1 here, so they must
         // not stop the read.
         b.set(531, 3, 1, Builder::le16(1));
         b.set(532, 5, 6, std::string(48, '\1'));
       },
       1, 0},
      {"YCbCrSubSampling on YCbCr data",
       [](Builder& b) {
         b.set(262, 3, 1, Builder::le16(6));
         b.set(530, 3, 2, Builder::le16(2) + Builder::le16(2));
       },
       0, -1},
      // Without the field the samples are subsampled 2 x 2; read as they
      // stand they would be false colours in a scrambled layout.
      {"YCbCr data without YCbCrSubSampling",
       [](Builder& b) {
         b.set(262, 3, 1, Builder::le16(6));
         b.set(277, 3, 1, Builder::le16(3));
         b.set(258, 3, 3, Builder::le16(8) + Builder::le16(8) + Builder::le16(8));
       },
       0, -1},
      {"floating-point predictor", [](Builder& b) { b.set(317, 3, 1, Builder::le16(3)); }, 0, -1},
      {"predictor on 4-bit samples",
       [](Builder& b) {
         b.set(258, 3, 1, Builder::le16(4));
         b.set(317, 3, 1, Builder::le16(2));
       },
       0, -1},
      {"garbage Group 4 data",
       [](Builder& b) {
         b.set(258, 3, 1, Builder::le16(1));
         b.set(259, 3, 1, Builder::le16(4));
         b.set(262, 3, 1, Builder::le16(0));
       },
       0, -1},
      // Not kept: a read that succeeds must be able to give its pixels.
      {"garbage Group 4 data in one strip, refused at read",
       [](Builder& b) {
         b.set(258, 3, 1, Builder::le16(1));
         b.set(259, 3, 1, Builder::le16(4));
         b.set(262, 3, 1, Builder::le16(0));
         b.set(273, 4, 1, Builder::le32(8));
         b.set(278, 4, 1, Builder::le32(8));
         b.set(279, 4, 1, Builder::le32(128));
       },
       0, -1},
      {"garbage LZW data", [](Builder& b) { b.set(259, 3, 1, Builder::le16(5)); }, 0, -1},
      {"garbage Deflate data", [](Builder& b) { b.set(259, 3, 1, Builder::le16(8)); }, 0, -1},
      {"garbage PackBits data", [](Builder& b) { b.set(259, 3, 1, Builder::le16(32773)); }, 1, -1},
      {"predictor on 16-bit samples",
       [](Builder& b) {
         // Four rows of 16-bit samples need 128 bytes, but each strip still has 64: the page reads
         // although its strips are short.
         b.set(258, 3, 1, Builder::le16(16));
         b.set(317, 3, 1, Builder::le16(2));
       },
       1, -1},
      {"short colour map",
       [](Builder& b) {
         // 8-bit indices call for 3 * 256 map entries and only 6 are given. The first sample is
         // expected to be 0, not the 0x10 that the entries hold.
         b.set(262, 3, 1, Builder::le16(3));
         b.set(320, 3, 6, std::string(12, '\x10'));
       },
       1, 0},
      {"tiles larger than the image",
       [](Builder& b) {
         // One such tile would take 65520 * 65520 bytes, just under 2^32, for an image of 128
         // pixels.
         b.set(322, 3, 1, Builder::le16(0xFFF0));
         b.set(323, 3, 1, Builder::le16(0xFFF0));
       },
       0, -1},
      {"tiles of zero width", [](Builder& b) { b.set(322, 3, 1, Builder::le16(0)); }, 1, 0},
      {"JPEG data", [](Builder& b) { b.set(513, 4, 1, Builder::le32(8)); }, 0, -1},
      {"string without NUL",
       [](Builder& b) {
         // The literal is split because "\xffcd" would be read as one long hex escape. The count
         // of 6 covers just these bytes, with no terminator.
         b.set(305, 2, 6,
               "ab\x01\xff"
               "cd");
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh builder for each case, so that no edit carries over into the next one.
    Builder b;
    c.edit(b);
    Image image;
    EXPECT_EQ(readBytes(b.build(), image), c.result);
    if (c.result && c.firstSample >= 0) {
      EXPECT_EQ(int(image.pixelData()[0]), c.firstSample);
    }
  }
}

TEST(TiffHostile, IFDLoopsEnd) {
  Builder b;
  b.selfLink = true;
  Image image;
  EXPECT_EQ(readBytes(b.build(), image, 0), 1);
  EXPECT_EQ(readBytes(b.build(), image, 1), 0);
  // Two directories pointing at each other: the second links back to the first.
  std::string file = b.build();
  // Two bytes are enough, as the directory starts at 152. The casts matter: 152 is above 127 and
  // would turn negative where char is signed.
  const uint32_t first = uint32_t(uint8_t(file[4])) | uint32_t(uint8_t(file[5])) << 8;
  // The directory is the last thing in the file, so this takes it whole, with its link in the
  // final 4 bytes. The copy appended below can share the out-of-line values, because their offsets
  // count from the start of the file.
  const std::string ifd = file.substr(first);
  const uint32_t second = uint32_t(file.size());
  file += ifd;
  file.replace(first + ifd.size() - 4, 4, Builder::le32(second));
  file.replace(second + ifd.size() - 4, 4, Builder::le32(first));
  // Both pages are counted once and the walk stops at the link back, so index 2 finds nothing.
  EXPECT_EQ(readBytes(file, image, 0), 2);
  EXPECT_EQ(readBytes(file, image, 1), 1);
  EXPECT_EQ(readBytes(file, image, 2), 0);
  // The next IFD beyond the end of the file.
  b.selfLink = false;
  // selfLink has to be off first, or build() would ignore this. The bad link ends the chain
  // without spoiling the page before it.
  b.nextIFD = 1u << 31;
  EXPECT_EQ(readBytes(b.build(), image, 0), 1);
}

TEST(TiffHostile, HeadersThatAreNotTIFF) {
  Image image;
  // Lengths are passed explicitly because the headers contain zero bytes. In order: empty, one
  // byte, mixed byte-order letters, 43 in place of 42, a header cut before its directory offset,
  // an offset past the end and an offset of 0.
  for (const std::string& bytes :
       {std::string(), std::string("I"), std::string("IM\x2a\x00\x08\x00\x00\x00", 8),
        std::string("II\x2b\x00\x08\x00\x00\x00", 8), std::string("MM\x00\x2a", 4),
        std::string("II\x2a\x00\xff\xff\xff\xff", 8), std::string("II\x2a\x00\x00\x00\x00\x00", 8)})
    EXPECT_EQ(readBytes(bytes, image), 0);
}

TEST(TiffHostile, TruncationsAndFlippedBytes) {
  // Real files of several compressions, made by tiffcp from a page of ours.
  const TempDir scratch;
  const std::string& dir = scratch.path();
  Builder b;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tools read it.
  std::ofstream(dir + "/base.tif", std::ios::binary) << b.build();
  ASSERT_EQ(
      runCommand("cd " + dir +
                 " && /usr/bin/convert base.tif -threshold 50% -type Bilevel "
                 "-depth 1 bw.tif && tiffcp -c g4 bw.tif g4.tif && tiffcp -c g3:2d bw.tif g3.tif"
                 " && tiffcp -c lzw:2 base.tif lzw.tif && tiffcp -c zip -t -w 16 -l 16 base.tif "
                 "zip.tif && tiffcp -c packbits base.tif pb.tif"),
      0);
  // The fixed seed makes a failing file come back on the next run.
  std::mt19937 rng(12345);
  for (const char* name : {"base.tif", "g4.tif", "g3.tif", "lzw.tif", "zip.tif", "pb.tif"}) {
    SCOPED_TRACE(name);
    const std::string good = readFile(dir + "/" + name);
    Image image;
    ASSERT_EQ(readBytes(good, image), 1);
    // Results are ignored from here on, since damage may leave a file readable; what counts is
    // that the reads end without a crash or a sanitizer report.
    for (size_t n = 0; n < good.size(); n += 3)
      readBytes(good.substr(0, n), image);
    for (int i = 0; i < 300; ++i) {
      std::string bad = good;
      const int flips = 1 + int(rng() % 4);
      for (int f = 0; f < flips; ++f)
        bad[rng() % bad.size()] = char(rng());
      readBytes(bad, image);
      // Asking for the second page makes the reader follow the link after the first directory,
      // which may be damaged too.
      readBytes(bad, image, 1);
    }
  }
}

}  // namespace

namespace {

// Old-style LZW strips (codes least significant bit first, no early change)
// made of literal codes only: clear, one code per byte, end.
std::string oldStyleLZW(const std::string& bytes) {
  std::string out;
  // Bits waiting for output, the oldest lowest; n counts them and stays below 8 between calls of
  // put.
  uint64_t acc = 0;
  int n = 0;
  auto put = [&](unsigned code) {
    acc |= uint64_t(code) << n;
    // Codes stay 9 bits wide throughout, which holds only for short input: a decoder adds a table
    // entry for nearly every code and changes to 10 bits after some 250 literals. The strips here
    // have 64.
    n += 9;
    while (n >= 8) {
      out.push_back(char(acc & 0xFF));
      acc >>= 8;
      n -= 8;
    }
  };
  put(256);
  for (unsigned char c : bytes)
    put(c);
  put(257);
  // The last bits rarely fill a byte: 64 literals with clear and end make 66 * 9 = 594 bits, that
  // is 74 bytes and 2 bits, so 75 bytes.
  if (n)
    out.push_back(char(acc & 0xFF));
  return out;
}

TEST(TiffOldStyle, LZWInTheOldBitOrderReadsWithOneWarning) {
  Builder b;
  const std::string first = oldStyleLZW(b.strips.substr(0, 64));
  const std::string second = oldStyleLZW(b.strips.substr(64));
  // The clear code 256 written lowest bit first gives a zero byte and then a set lowest bit. In
  // the usual order the first byte would be 0x80, so these two bytes tell the styles apart.
  ASSERT_EQ(first[0], '\0');
  ASSERT_TRUE(first[1] & 1);
  b.strips = first + second;
  b.set(259, 3, 1, Builder::le16(5));
  // The coded strips are 75 bytes long and no longer 64, so the second one starts at 8 + 75 = 83.
  b.set(273, 4, 2, Builder::le32(8) + Builder::le32(uint32_t(8 + first.size())));
  b.set(279, 4, 2, Builder::le32(uint32_t(first.size())) + Builder::le32(uint32_t(second.size())));
  Image image;
  testing::internal::CaptureStderr();
  ASSERT_EQ(readBytes(b.build(), image), 1);
  const std::string errors = testing::internal::GetCapturedStderr();
  size_t warnings = 0;
  for (size_t at = errors.find("legacy TIFF LZW"); at != std::string::npos;
       at = errors.find("legacy TIFF LZW", at + 1))
    ++warnings;
  // Both strips are in the old order, yet the warning must come once for the file and not once per
  // strip.
  EXPECT_EQ(warnings, 1u) << errors;
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(image.pixelData()[i], uint8_t(i * 2)) << i;
}

}  // namespace

}  // namespace lumbo::codecs
