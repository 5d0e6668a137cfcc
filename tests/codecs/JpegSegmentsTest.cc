// One table of marker sequences that every reader of JPEG markers shares:
// the segment walker itself, the Exif reader, the frame layout that the PDF
// and PostScript writers embed (against the JPEG library's own header
// reader), and the codec's read (against djpeg). The sequences are built
// from the segments of a tiny 64 x 8 gray JPEG made here: its scan holds a
// stuffed 0xFF byte and a restart marker, so the walker has to step through
// entropy-coded data the way the decoder does.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <sstream>

#include <jpeglib.h>

#include "CodecTestSupport.hh"
#include "codecs/Codecs.hh"
#include "codecs/Embedding.hh"
#include "codecs/Exif.hh"
#include "codecs/JpegSegments.hh"
#include "image/Image.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

// A marker segment: 0xFF, the marker, the length and the body.
std::string segment(int marker, const std::string& body) {
  const size_t length = body.size() + 2;
  return bytes({0xFF, marker, int(length >> 8), int(length & 0xFF)}) + body;
}

// A frame of 64 pixels across; `sampling` gives each component's factors
// (0x11 for all by default).
std::string frame(int marker, int height, int components, std::vector<int> sampling = {}) {
  std::string body = bytes({8, height >> 8, height & 0xFF, 0, 64, components});
  for (int c = 1; c <= components; ++c)
    body += bytes({c, sampling.empty() ? 0x11 : sampling[size_t(c - 1)], 0});
  return segment(marker, body);
}

// The pieces of the tiny JPEG: quantisation table of ones; a DC table with
// the codes 0 (difference 0) and 10 (an 8-bit difference), an AC table whose
// only code, 0, ends the block; a restart every 4 blocks.
const std::string kSOI = bytes({0xFF, 0xD8});
const std::string kEOI = bytes({0xFF, 0xD9});
const std::string kJFIF = segment(0xE0, std::string("JFIF\0\1\2\0\0\1\0\1\0\0", 14));
const std::string kDQT = segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
const std::string kSOF = frame(0xC0, 8, 1);
const std::string kDHT =
    segment(0xC4, bytes({0x00, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8})) +
    segment(0xC4, bytes({0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
const std::string kDRI = segment(0xDD, bytes({0, 4}));
// A scan of the one component `id`.
std::string scanHeader(int id) {
  return segment(0xDA, bytes({1, id, 0x00, 0, 63, 0}));
}
const std::string kSOS = scanHeader(1);
// Three blocks at the level of gray 128, the fourth 255 brighter: the bits
// 000000 10 11111111 0, so the second byte is a stuffed 0xFF; then RST0 and
// the same four blocks again.
const std::string kScanData = bytes({0x02, 0xFF, 0x00, 0x7F, 0xFF, 0xD0, 0x02, 0xFF, 0x00, 0x7F});
const std::string kTables = kDQT + kSOF + kDHT + kDRI;
const std::string kPlain = kSOI + kJFIF + kTables + kSOS + kScanData + kEOI;

// Exif with orientation 3 (a half turn), big-endian.
const std::string kExif = segment(
    0xE1,
    std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0\0\0\0\0", 32));
const std::string kAdobe = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\x02", 12));

// The walk as text: each marker in hex, with "~n" for n stray bytes before
// it, "+n" for n bytes of scan data before it and "!" when cut short; then
// how the walk ended.
std::string walk(const std::string& data) {
  JpegSegmentWalker walker(data);
  JpegSegment s;
  std::string out;
  while (walker.next(s)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", s.marker);
    out += hex;
    if (s.skipped)
      out += "~" + std::to_string(s.skipped);
    if (s.scanData)
      out += "+" + std::to_string(s.scanData);
    if (s.truncated)
      out += "!";
    out += " ";
    // The offsets describe the segment itself.
    EXPECT_EQ(uint8_t(data[s.offset]), 0xFF);
    EXPECT_EQ(uint8_t(data[s.body - (isStandaloneMarker(s.marker) ? 1 : 3)]), s.marker);
  }
  const char* const ends[] = {"none", "no-soi", "eoi", "end", "truncated", "bad-length"};
  return out + ends[int(walker.end())];
}

// What the JPEG library's header reader makes of the data.
struct LibraryHeader {
  bool read = false;
  int width = 0, height = 0, components = 0;
  bool adobe = false;
};

struct ErrorJump {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

LibraryHeader libraryHeader(const std::string& data) {
  LibraryHeader header;
  jpeg_decompress_struct cinfo{};
  ErrorJump err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr info) {
    longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
  };
  err.pub.emit_message = [](j_common_ptr, int) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return header;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  header.read = true;
  header.width = int(cinfo.image_width);
  header.height = int(cinfo.image_height);
  header.components = cinfo.num_components;
  header.adobe = cinfo.saw_Adobe_marker;
  jpeg_destroy_decompress(&cinfo);
  return header;
}

struct Row {
  const char* name;
  std::string data;
  const char* segments;  // the walk, as `walk` writes it
  int orientation;       // what the Exif reader finds
  const char* layout;    // what readJPEGLayout finds: "64x8", "64x8 cmyk inverted" or ""
  int djpegStatus;       // 0 decoded, 2 decoded with a warning, 1 refused
};

std::vector<Row> rows() {
  const std::string fill = bytes({0xFF, 0xFF});
  const std::string sof3 = frame(0xC0, 8, 3), sof4 = frame(0xC0, 8, 4);
  return {
      {"plain", kPlain, "E0 DB C0 C4 C4 DD DA D9+10 eoi", 0, "64x8", 0},
      {"fill bytes before markers",
       kSOI + fill + kJFIF + kDQT + fill + kSOF + kDHT + kDRI + kSOS + kScanData + fill + kEOI,
       "E0 DB C0 C4 C4 DD DA D9+10 eoi", 0, "64x8", 0},
      {"standalone markers between segments",
       kSOI + kJFIF + bytes({0xFF, 0x01}) + kTables + bytes({0xFF, 0xD3}) + kSOS + kScanData + kEOI,
       "E0 01 DB C0 C4 C4 DD D3 DA D9+10 eoi", 0, "64x8", 0},
      {"Exif and a comment before the frame",
       kSOI + kJFIF + kExif + segment(0xFE, "made by hand") + kTables + kSOS + kScanData + kEOI,
       "E0 E1 FE DB C0 C4 C4 DD DA D9+10 eoi", 3, "64x8", 0},
      {"Exif after the frame",
       kSOI + kJFIF + kDQT + kSOF + kExif + kDHT + kDRI + kSOS + kScanData + kEOI,
       "E0 DB C0 E1 C4 C4 DD DA D9+10 eoi", 0, "64x8", 0},
      {"extended sequential frame (SOF1)",
       kSOI + kJFIF + kDQT + frame(0xC1, 8, 1) + kDHT + kDRI + kSOS + kScanData + kEOI,
       "E0 DB C1 C4 C4 DD DA D9+10 eoi", 0, "64x8", 0},
      // Stray bytes where a marker is due, as in files that djpeg reads
      // with a warning about extraneous bytes: 0xFF 0x00 is none.
      {"stray bytes before markers",
       kSOI + kJFIF + kExif + bytes({0x00, 0x01}) + kDQT + bytes({0xFF, 0x00, 0x00, 0x02}) + kSOF +
           kDHT + kDRI + kSOS + kScanData + kEOI,
       "E0 E1 DB~2 C0~4 C4 C4 DD DA D9+10 eoi", 3, "64x8", 2},
      {"Adobe before a CMYK frame",
       kSOI + kAdobe + kDQT + sof4 + kDHT + kDRI + kSOS + kScanData + kEOI,
       "EE DB C0 C4 C4 DD DA D9+10 eoi", 0, "64x8 cmyk inverted", -1},
      // The decoder takes an Adobe marker anywhere before the first scan.
      {"Adobe after a CMYK frame",
       kSOI + kDQT + sof4 + kAdobe + kDHT + kDRI + kSOS + kScanData + kEOI,
       "DB C0 EE C4 C4 DD DA D9+10 eoi", 0, "64x8 cmyk inverted", -1},
      {"CMYK frame without Adobe", kSOI + kDQT + sof4 + kDHT + kDRI + kSOS + kScanData + kEOI,
       "DB C0 C4 C4 DD DA D9+10 eoi", 0, "64x8 cmyk", -1},
      // Frame height 0 and the height in a DNL after the first scan: the
      // library does not read DNL; the option height= repairs the frame.
      {"DNL",
       kSOI + kJFIF + kDQT + frame(0xC0, 0, 1) + kDHT + kDRI + kSOS + kScanData +
           segment(0xDC, bytes({0, 8})) + kEOI,
       "E0 DB C0 C4 C4 DD DA DC+10 D9 eoi", 0, "", 1},
      {"data after the end of the image", kPlain + "trailing words" + kSOI,
       "E0 DB C0 C4 C4 DD DA D9+10 eoi", 0, "64x8", 0},
      {"no end of image", kSOI + kJFIF + kTables + kSOS + kScanData, "E0 DB C0 C4 C4 DD DA end", 0,
       "64x8", 2},
      {"scan before the frame", kSOI + kDQT + kSOS + kScanData + kSOF + kEOI, "DB DA C0+10 D9 eoi",
       0, "", 1},
      {"length past the end", kSOI + kJFIF + bytes({0xFF, 0xE2, 0x01, 0x00, 'I', 'C', 'C'}),
       "E0 E2! truncated", 0, "", 1},
      {"length past the end in the frame", kSOI + kJFIF + kDQT + kSOF.substr(0, 9),
       "E0 DB C0! truncated", 0, "", 1},
      {"Exif cut short", kSOI + kExif.substr(0, 30), "E1! truncated", 0, "", 1},
      {"length field cut", kSOI + kJFIF + bytes({0xFF, 0xDB, 0x00}), "E0 truncated", 0, "", 1},
      {"length below 2", kSOI + kJFIF + bytes({0xFF, 0xE3, 0x00, 0x01}) + kTables, "E0 bad-length",
       0, "", 1},
      {"no start of image", kJFIF + kTables, "no-soi", 0, "", 1},
      // Sound headers, and a scan the decoder refuses: the read must
      // refuse it too, as no pixels would come of it.
      {"three components, a scan each",
       kSOI + kJFIF + kDQT + sof3 + kDHT + kDRI + scanHeader(1) + kScanData + scanHeader(2) +
           kScanData + scanHeader(3) + kScanData + kEOI,
       "E0 DB C0 C4 C4 DD DA DA+10 DA+10 D9+10 eoi", 0, "64x8", 0},
      {"a later scan names a component the frame lacks",
       kSOI + kJFIF + kDQT + sof3 + kDHT + kDRI + scanHeader(1) + kScanData + scanHeader(2) +
           kScanData + scanHeader(7) + kScanData + kEOI,
       "E0 DB C0 C4 C4 DD DA DA+10 DA+10 D9+10 eoi", 0, "64x8", 1},
      {"sampling factors that need fractional upsampling",
       kSOI + kJFIF + kDQT + frame(0xC0, 8, 3, {0x31, 0x21, 0x11}) + kDHT + kDRI + scanHeader(1) +
           kScanData + scanHeader(2) + kScanData + scanHeader(3) + kScanData + kEOI,
       "E0 DB C0 C4 C4 DD DA DA+10 DA+10 D9+10 eoi", 0, "64x8", 1},
      {"no quantisation table", kSOI + kJFIF + kSOF + kDHT + kDRI + kSOS + kScanData + kEOI,
       "E0 C0 C4 C4 DD DA D9+10 eoi", 0, "64x8", 1},
      {"a second scan of a one-scan frame",
       kPlain.substr(0, kPlain.size() - 2) + kSOS + kScanData + kEOI,
       "E0 DB C0 C4 C4 DD DA DA+10 D9+10 eoi", 0, "64x8", 1},
      // After the last restart interval: the decoder meets the marker once
      // the scan is complete, and refuses it.
      {"an unknown marker after the scan",
       kSOI + kJFIF + kTables + kSOS + kScanData + bytes({0xFF, 0x21, 0, 4, 0, 0}) + kEOI,
       "E0 DB C0 C4 C4 DD DA 21+10 D9 eoi", 0, "64x8", 1},
      {"a progressive scan with a sequential scan's parameters",
       kSOI + kJFIF + kDQT + frame(0xC2, 8, 1) + kDHT + kDRI + kSOS + kScanData + kEOI,
       "E0 DB C2 C4 C4 DD DA D9+10 eoi", 0, "64x8", 1},
  };
}

std::string layoutText(const std::string& data) {
  EmbeddedJPEG layout;
  if (!readJPEGLayout(data, layout))
    return "";
  std::string text = std::to_string(layout.width) + "x" + std::to_string(layout.height);
  if (layout.components == 4)
    text += " cmyk";
  if (layout.invertedCMYK)
    text += " inverted";
  return text;
}

}  // namespace

TEST(JpegSegments, EveryReaderOfMarkersSeesTheSameSegments) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(walk(row.data), row.segments);
    // Without its scan data the file has the same segments, and nothing
    // changes for a file whose walk never reaches a scan.
    const std::string markers = withoutScanData(row.data);
    auto withoutScanSizes = [](std::string listing) {
      for (size_t plus; (plus = listing.find('+')) != std::string::npos;)
        listing.erase(plus, listing.find(' ', plus) - plus);
      return listing;
    };
    EXPECT_EQ(withoutScanSizes(walk(markers)), withoutScanSizes(row.segments));
    if (std::string(row.segments).find("DA") == std::string::npos) {
      EXPECT_EQ(markers, row.data);
    }
    if (row.data == kPlain) {
      EXPECT_EQ(markers, kSOI + kJFIF + kTables + kSOS + bytes({0xFF, 0xD0}) + kEOI)
          << "the restart marker stays";
    }

    // The outline agrees with the walk: the scans, whether the end of the
    // image is reached, and whether it follows the only scan's data.
    const JpegOutline outline = outlineJpeg(row.data);
    std::vector<std::string> tokens;
    std::istringstream listing(row.segments);
    for (std::string token; listing >> token;)
      tokens.push_back(token);
    const auto firstScan = std::find(tokens.begin(), tokens.end(), "DA");
    EXPECT_EQ(outline.scans, std::count(tokens.begin(), tokens.end(), "DA") +
                                 std::count_if(tokens.begin(), tokens.end(), [](auto& t) {
                                   return t.compare(0, 3, "DA+") == 0;
                                 }));
    EXPECT_EQ(outline.reachesEnd, tokens.back() == "eoi");
    EXPECT_EQ(outline.nothingAfterFirstScan,
              outline.scans == 1 && firstScan != tokens.end() &&
                  (firstScan[1].compare(0, 2, "D9") == 0 || firstScan[1] == "end"));
    EXPECT_EQ(readExif(row.data).orientation, row.orientation);
    EXPECT_EQ(layoutText(row.data), row.layout);
    // Where the library reads the header, the layout is what it read.
    const LibraryHeader header = libraryHeader(row.data);
    if (header.read) {
      EXPECT_EQ(layoutText(row.data),
                std::to_string(header.width) + "x" + std::to_string(header.height) +
                    (header.components == 4 ? " cmyk" : "") +
                    (header.components == 4 && header.adobe ? " inverted" : ""));
    }
  }
}

// The codec reads a sequence exactly when djpeg decodes it, and then to
// djpeg's pixels (turned by the Exif orientation); the option height= gives
// the DNL file its height.
TEST(JpegSegments, TheCodecReadsWhatDjpegDecodes) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/djpeg", "/usr/bin/pamflip");
  TempDir dir;
  std::vector<uint16_t> plainPixels;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    if (row.djpegStatus < 0)
      continue;  // CMYK: djpeg writes no PNM of it
    writeFile(dir.file("row.jpg"), row.data);
    const int status = runCommand("/usr/bin/djpeg -pnm '" + dir.file("row.jpg") + "' >'" +
                                  dir.file("row.pnm") + "' 2>/dev/null");
    EXPECT_EQ(status, row.djpegStatus);
    if (row.orientation == 3) {
      ASSERT_EQ(runCommand("/usr/bin/pamflip -r180 '" + dir.file("row.pnm") + "' >'" +
                           dir.file("turned.pnm") + "' && mv '" + dir.file("turned.pnm") + "' '" +
                           dir.file("row.pnm") + "'"),
                0);
    }
    Image image;
    const int read = readBytes("jpeg", row.data, image);
    EXPECT_EQ(read, status == 1 ? 0 : 1);
    if (read != 1 || status == 1)
      continue;
    Image reference;
    ASSERT_EQ(readFromFile("pnm:" + dir.file("row.pnm"), reference), 1);
    EXPECT_EQ(samples(image), samples(reference));
    if (row.data == kPlain)
      plainPixels = samples(reference);
  }
  ASSERT_FALSE(plainPixels.empty());
  for (const Row& row : rows()) {
    if (std::string(row.name) != "DNL")
      continue;
    std::istringstream stream(row.data);
    Image repaired;
    ASSERT_EQ(readFromStream(stream, repaired, "jpeg", "height=8"), 1);
    EXPECT_EQ(samples(repaired), plainPixels);
  }
}

}  // namespace lumbo::codecs
