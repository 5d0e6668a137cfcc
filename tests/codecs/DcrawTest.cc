// Camera raw files: a small DNG written by make_dng.py decodes exactly like
// LibRaw's own dcraw_emu (16-bit linear, then our gamma curve), previews come
// through the codec their format names, and files that are not camera raw
// go on to their own codecs.
#include <gtest/gtest.h>
#include <lcms2.h>

#include "tests/support/TestTools.hh"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "CodecTestSupport.hh"
#include "codecs/Codecs.hh"
#include "codecs/dcraw.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;
using lumbo::codecs::exifOrientationFromFlip;
using lumbo::codecs::rawGamma;

namespace {

const std::string kMakeDNG = std::string(SOURCE_DIR) + "/make_dng.py";

// The oracles are required on CI; elsewhere a missing one skips the test.
bool haveOracles() {
  return haveTool("/usr/bin/dcraw_emu") && haveTool(kConvert) && haveTool(kPython);
}

std::string makeDNG(const TempDir& dir, const std::string& name, const std::string& options = "") {
  const std::string file = dir.file(name);
  EXPECT_EQ(runCommand(std::string(kPython) + " '" + kMakeDNG + "' '" + file + "' " + options), 0);
  return file;
}

// dcraw_emu's 16-bit linear development, through our gamma curve.
std::vector<uint16_t> developedByLibRaw(const std::string& dng) {
  EXPECT_EQ(runCommand("/usr/bin/dcraw_emu -4 -T '" + dng + "' 2>/dev/null"), 0);
  std::vector<uint16_t> linear = magickSamples(dng + ".tiff", "rgb", 16);
  for (uint16_t& v : linear)
    v = rawGamma(v);
  return linear;
}

TEST(DCRAW, GammaCurveAndOrientationCodes) {
  EXPECT_EQ(rawGamma(0), 0);
  EXPECT_EQ(rawGamma(32768), 47823);
  EXPECT_EQ(rawGamma(65535), 65535);
  for (int v = 1; v < 65536; v += 97)
    EXPECT_EQ(rawGamma(uint16_t(v)), int(65535.0 * std::pow(v / 65535.0, 1 / 2.2))) << v;
  const unsigned exif[] = {1, 2, 4, 3, 5, 8, 6, 7};
  for (int flip = 0; flip < 8; ++flip)
    EXPECT_EQ(exifOrientationFromFlip(flip), exif[flip]) << flip;
  EXPECT_EQ(exifOrientationFromFlip(-1), 1u);
}

// Upright and turned by the file's orientation: equal to dcraw_emu, which
// applies the orientation itself.
TEST(DCRAW, DecodesLikeLibRawsOwnTool) {
  LUMBO_REQUIRE_ORACLE(haveOracles(), "dcraw_emu (libraw-bin), ImageMagick or python3");
  TempDir dir;
  struct Case {
    const char* options;
    int width, height;
  } cases[] = {{"", 64, 48},
               {"--orientation 6", 48, 64},
               {"--orientation 3", 64, 48},
               {"--orientation 8 --width 50 --height 34", 34, 50}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string dng = makeDNG(dir, "f" + std::to_string(n++) + ".dng", c.options);
    for (const std::string prefix : {"", "dcraw:"}) {
      Image image;
      ASSERT_EQ(readFromFile(prefix + dng, image), 1) << c.options << " " << prefix;
      EXPECT_EQ(image.width, c.width) << c.options;
      EXPECT_EQ(image.height, c.height) << c.options;
      EXPECT_EQ(image.spp, 3);
      EXPECT_EQ(image.bps, 16);
      EXPECT_EQ(samples(image), developedByLibRaw(dng)) << c.options;
    }
  }
}

TEST(DCRAW, PreviewThroughItsOwnCodec) {
  LUMBO_REQUIRE_ORACLE(haveOracles(), "dcraw_emu (libraw-bin), ImageMagick or python3");
  TempDir dir;
  ASSERT_EQ(runCommand(std::string(kConvert) + " -size 64x48 gradient:green-yellow '" +
                       dir.file("preview.jpg") + "'"),
            0);
  const std::string withPreview =
      makeDNG(dir, "p.dng", "--preview '" + dir.file("preview.jpg") + "'");
  // Named, the image keeps the preview's codec as its source; probed, the
  // registry records the codec that recognised the file.
  for (const std::string prefix : {"dcraw:", ""}) {
    Image thumb;
    ASSERT_EQ(readFromFile(prefix + withPreview, thumb, "thumb"), 1);
    EXPECT_EQ(thumb.width, 64);
    EXPECT_EQ(thumb.height, 48);
    EXPECT_EQ(thumb.bps, 8);
    EXPECT_EQ(thumb.sourceCodecName(), prefix.empty() ? "DCRAW" : "JPEG");
    ASSERT_NE(thumb.attachedCodec(), nullptr);
    EXPECT_EQ(thumb.attachedCodec()->codecID(), "JPEG");
  }

  // Without a preview: the message (which the decoder process sends, its
  // own standard error leading nowhere), then the raw image.
  const std::string plain = makeDNG(dir, "n.dng");
  Image raw;
  testing::internal::CaptureStderr();
  const int result = readFromFile(plain, raw, "thumb");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(result, 1);
  EXPECT_EQ(err, "has no thumbnail.\n");
  EXPECT_EQ(raw.bps, 16);
  EXPECT_EQ(samples(raw), developedByLibRaw(plain));
}

// Camera files laid out as cameras write them, a small thumbnail first and
// the raw data in a sub-directory, are developed, not read as the
// thumbnail: a DNG, a file with a colour-filter array in the sub-directory
// (as NEF), and one whose raw data only the raw decoder recognises (as
// Kodak's), whose pages are all previews. The TIFF reader stays silent
// about their fields. A TIFF whose first page is a thumbnail before a full
// page stays a TIFF, although LibRaw takes it for a camera file too.
TEST(DCRAW, CameraFilesShapedAsTIFFAreDevelopedNotReadAsTheirThumbnail) {
  LUMBO_REQUIRE_ORACLE(haveOracles() && haveTool("/usr/bin/raw-identify") &&
                           haveTool("/usr/bin/tiffcp") && haveTool("/usr/bin/tiffset"),
                       "dcraw_emu and raw-identify (libraw-bin), ImageMagick, libtiff-tools or "
                       "python3");
  TempDir dir;
  int n = 0;
  for (const char* options : {"--thumbnail-first", "--thumbnail-first --no-dng-version",
                              "--thumbnail-first --no-dng-version --raw-photometric 1"}) {
    SCOPED_TRACE(options);
    const std::string file = makeDNG(dir, "c" + std::to_string(n++) + ".raw", options);
    Image image;
    testing::internal::CaptureStderr();
    const int result = readFromFile(file, image);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 1);
    EXPECT_EQ(image.sourceCodecName(), "DCRAW");
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    EXPECT_EQ(samples(image), developedByLibRaw(file));
    EXPECT_EQ(err.find("UNHANDLED"), std::string::npos) << err;
    Image named;
    EXPECT_EQ(readFromFile("tif:" + file, named), 0);
  }

  ASSERT_EQ(runCommand("cd '" + dir.path() +
                       "' && /usr/bin/convert -size 64x48 gradient:white-black -depth 16 "
                       "page.tif && /usr/bin/convert page.tif -resize 8x6 -depth 8 thumb.tif && "
                       "tiffcp thumb.tif page.tif pages.tif && tiffset -d 0 -s 254 1 pages.tif && "
                       "tiffset -d 0 -s 271 Canon pages.tif"),
            0);
  const std::string pages = dir.file("pages.tif");
  ASSERT_NE(capture("/usr/bin/raw-identify '" + pages + "'").find("is a Canon"), std::string::npos);
  Image thumbnail, page;
  ASSERT_EQ(readFromFile(pages, thumbnail), 2);
  EXPECT_EQ(thumbnail.sourceCodecName(), "TIF");
  EXPECT_EQ(thumbnail.width, 8);
  ASSERT_EQ(readFromFile(pages, page, "", 1), 1);
  EXPECT_EQ(page.width, 64);
  EXPECT_EQ(page.bps, 16);
}

// JPEG and TIFF files go on to their own codecs; named, this codec refuses
// them; it never writes.
// LibRaw's colour management is opened at its first call: the functions it
// calls reach Little CMS with their arguments in place (the formats of a
// transform's two sides, the profile names), and what cannot be opened
// gives no handle.
TEST(DCRAW, ColourProfileFunctionsReachLittleCMS) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_NE(srgb, nullptr);
  cmsHTRANSFORM toBGR16 =
      cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_BGR_16, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(toBGR16, nullptr);
  const uint8_t rgb[6] = {10, 20, 30, 200, 100, 0};
  uint16_t out[6] = {};
  cmsDoTransform(toBGR16, rgb, out, 2);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 6),
            (std::vector<uint16_t>{30 * 257, 20 * 257, 10 * 257, 0, 100 * 257, 200 * 257}));
  cmsDeleteTransform(toBGR16);
  EXPECT_TRUE(cmsCloseProfile(srgb));
  EXPECT_EQ(cmsOpenProfileFromFile("/nonexistent/profile.icc", "r"), nullptr);
  const char notAProfile[] = "not an ICC profile";
  EXPECT_EQ(cmsOpenProfileFromMem(notAProfile, sizeof notAProfile), nullptr);
}

TEST(DCRAW, OtherFilesAreNotClaimed) {
  LUMBO_REQUIRE_ORACLE(haveOracles(), "dcraw_emu (libraw-bin), ImageMagick or python3");
  TempDir dir;
  for (const char* name : {"p.jpg", "p.tif", "p16.tif", "p.png"}) {
    const std::string file = dir.file(name);
    ASSERT_EQ(runCommand(std::string(kConvert) + " -size 40x30 gradient:red-blue " +
                         (std::string(name) == "p16.tif" ? "-depth 16 " : "") + "'" + file + "'"),
              0);
    Image probed;
    ASSERT_EQ(readFromFile(file, probed), 1) << name;
    EXPECT_NE(probed.sourceCodecName(), "DCRAW") << name;
    Image named;
    EXPECT_EQ(readFromFile("dcraw:" + file, named), 0) << name;
  }
  Image image;
  ASSERT_EQ(readFromFile(makeDNG(dir, "w.dng"), image), 1);
  EXPECT_FALSE(writeToFile(dir.file("out.raw"), image));
  EXPECT_FALSE(writeToFile("dcraw:" + dir.file("out.dng"), image));
}

// Truncated files end in a clean failure or a partial page, never a crash
// (the sanitizer build runs this too).
TEST(DCRAW, TruncatedFilesFailCleanly) {
  LUMBO_REQUIRE_ORACLE(haveOracles(), "dcraw_emu (libraw-bin), ImageMagick or python3");
  TempDir dir;
  const std::string whole = readFile(makeDNG(dir, "t.dng"));
  for (size_t cut :
       {size_t(0), size_t(7), size_t(64), size_t(200), whole.size() / 2, whole.size() - 1}) {
    std::istringstream in(whole.substr(0, cut));
    Image image;
    testing::internal::CaptureStderr();
    const int result = readFromStream(in, image, "dcraw");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result == 0 || (image.width > 0 && image.height > 0)) << cut;
  }
}

// Threads of this process, from /proc.
int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// A Phase One header whose maker directory LibRaw looks for at the offset
// stored in bytes 8 to 11 of the file ("IIII", far past its end), where
// it reads 2^32 - 1 entries.
std::string loopingPhaseOneHeader() {
  std::string bytes(64, '\0');
  bytes.replace(8, 8, std::string("IIII\0waR", 8));
  bytes[16] = 16;  // its own first directory, at 8 + 16, is empty
  return bytes;
}

// A TIFF of a Hasselblad camera whose model name (62 letters) has no room
// for the sensor's name that LibRaw appends (for a 5568 x 3648 sensor).
// Arguments: make_dng.py's folder, the file to write.
const char* const hasselbladWithLongModel = R"(
import sys
sys.path.insert(0, sys.argv[1])
import make_dng as m
d = m.Directory()
for tag, typ, values in [(256, m.LONG, [5568]), (257, m.LONG, [3648]), (258, m.SHORT, [16]),
                         (259, m.SHORT, [1]), (262, m.SHORT, [32803]),
                         (271, m.ASCII, "Hasselblad"), (272, m.ASCII, "H" * 62),
                         (273, m.LONG, [8]), (277, m.SHORT, [1]), (279, m.LONG, [5568 * 3648 * 2]),
                         (33421, m.SHORT, [2, 2]), (33422, m.BYTE, [0, 1, 1, 2])]:
    d.add(tag, typ, values)
open(sys.argv[2], "wb").write(m.layout([("main", d)], []))
)";

// Hostile files make the raw decoder crash or loop; a script reading them
// gets 0 and one line naming the file and the reason (no second line from
// the registry, nothing the decoder or the C library prints on its way
// down), and goes on: the next camera file reads as before. The crashes
// are what fuzzing found in LibRaw 0.20 as Debian builds it, where
// raw-identify crashes on the same files: a colour filter pattern of 36
// bytes under a 2 x 2 repeat has it write past its pattern array, and a
// Hasselblad model name too long for the sensor's name appended to it
// trips the C library's overflow check.
TEST(DCRAW, HostileFilesFailWithOneLineAndTheReaderGoesOn) {
  LUMBO_REQUIRE_ORACLE(haveOracles(), "dcraw_emu (libraw-bin), ImageMagick or python3");
  const int threadsBefore = threadCount();
  TempDir dir;
  const std::string crashing =
      makeDNG(dir, "cfa36.dng", "--width 24 --height 24 --cfa-pattern-bytes 36");
  const std::string aborting = dir.file("hasselblad.tif");
  ASSERT_EQ(runCommand(std::string(kPython) + " -c '" + hasselbladWithLongModel + "' '" +
                       std::string(SOURCE_DIR) + "' '" + aborting + "'"),
            0);
  const std::string looping = dir.file("loop.iiq");
  std::ofstream(looping, std::ios::binary) << loopingPhaseOneHeader();
  struct Case {
    std::string name;
    std::string file;
    const char* reason;
  } cases[] = {
      {"dcraw:" + crashing, crashing, "the camera raw decoder crashed (Segmentation fault)"},
      {crashing, crashing, "the camera raw decoder crashed (Segmentation fault)"},
      {"dcraw:" + aborting, aborting, "the camera raw decoder crashed (Aborted)"},
      {"dcraw:" + looping, looping,
       "the camera raw decoder was stopped at its processor time limit"}};
  for (const Case& c : cases) {
    Image image;
    testing::internal::CaptureStderr();
    const int result = readFromFile(c.name, image);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(err, "lumbo: read: " + c.file + ": " + c.reason + "\n") << c.name;
  }

  const std::string good = makeDNG(dir, "good.dng");
  Image image;
  ASSERT_EQ(readFromFile(good, image), 1);
  EXPECT_EQ(samples(image), developedByLibRaw(good));

  // Every decoder process is reaped, and LibRaw's OpenMP threads ran in
  // them, not here, where they would not survive the next fork.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(threadCount(), threadsBefore);
}

// Whether a file is a camera's is LibRaw's word: our check of its first
// bytes and its size, which spares files of other formats a decoder
// process, and the identification in that process agree with raw-identify
// (LibRaw's own tool, on the same library) on files LibRaw recognises by
// a signature, on every headerless sensor dump in the library's table of
// sizes (zero-filled, so they cost no disk), on those sizes plus one, and
// on files of the formats probed after this codec.
TEST(DCRAW, IdentifiesWhatLibRawsOwnToolIdentifies) {
  LUMBO_REQUIRE_ORACLE(haveOracles() && haveTool("/usr/bin/raw-identify"),
                       "raw-identify and dcraw_emu (libraw-bin), ImageMagick or python3");
  TempDir dir;
  std::vector<std::string> files;
  auto place = [&](const std::string& name, int64_t size,
                   std::initializer_list<std::pair<size_t, std::string>> parts) {
    std::string bytes(size_t(std::min<int64_t>(size, 1 << 16)), '\0');
    for (const auto& [offset, data] : parts)
      bytes.replace(offset, data.size(), data);
    const std::string file = dir.file(name);
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(truncate(file.c_str(), off_t(size)), 0);
    files.push_back(file);
  };
  auto le = [](std::initializer_list<uint32_t> values, int width) {
    std::string out;
    for (uint32_t v : values)
      for (int b = 0; b < width; ++b)
        out.push_back(char(v >> (8 * b)));
    return out;
  };
  auto be16 = [](std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values)
      out += {char(v >> 8), char(v)};
    return out;
  };
  const uint32_t w = 640, h = 480;
  place("arri", 4096 + w * h * 3 / 2, {{0, "ARRI"}, {20, le({w, h}, 4)}, {668, "ALEXA"}});
  place("kyocera", 10000, {{25, "ARECOYK"}});
  place("nokia", 64 + w * h * 5 / 4,
        {{0, std::string("\0\1\0\1\0@", 6)}, {6, "NOKIA"}, {14, "X"}, {38, be16({64, 0, w, h})}});
  place("nokiaraw", 512 + w * h, {{0, "NOKIARAW"}, {300, le({512, w * h}, 4) + le({w, h}, 2)}});
  place("pxn", 100000, {{0, "PXN"}});
  place("smal", 64 + w * h * 2, {{2, "\x09"}, {3, le({64 + w * h * 2, 64}, 4) + le({h, w}, 2)}});
  place("xpds", 0x10000 + w * h * 5 / 4, {{0, "XPDS"}, {0x800, "Canon"}, {0x829, le({h, w}, 2)}});
  files.push_back(makeDNG(dir, "camera.dng"));
  files.push_back(
      makeDNG(dir, "kodak.raw", "--thumbnail-first --no-dng-version --raw-photometric 1"));

  // The table: its first two records are known, the rest follow at the
  // same stride until one without a picture size.
  const std::string archive = readFile(LIBRAW_ARCHIVE);
  const std::string first = le({786432}, 4) + le({1024, 768}, 2);
  const std::string second = le({1447680}, 4) + le({1392, 1040}, 2);
  const size_t start = archive.find(first), next = archive.find(second, start);
  ASSERT_NE(start, std::string::npos) << "no table of sensor dumps in " << LIBRAW_ARCHIVE;
  ASSERT_NE(next, std::string::npos);
  int sizes = 0;
  for (size_t at = start; at + 8 <= archive.size(); at += next - start, ++sizes) {
    uint32_t size = 0;
    uint16_t width = 0;
    std::memcpy(&size, &archive[at], 4);
    std::memcpy(&width, &archive[at + 4], 2);
    if (width == 0)
      break;
    place("dump" + std::to_string(size), size, {});
    place("dump" + std::to_string(size) + "+1", int64_t(size) + 1, {});
  }
  EXPECT_GT(sizes, 100);

  for (const char* other : {"p.pgm", "p.ppm", "p.pcx", "p.tga", "p.xpm", "p.bmp"}) {
    files.push_back(dir.file(other));
    ASSERT_EQ(
        runCommand(std::string(kConvert) + " -size 40x30 gradient:red-blue '" + files.back() + "'"),
        0);
  }

  int cameraFiles = 0;
  for (const std::string& file : files) {
    const bool byLibRaw =
        capture("/usr/bin/raw-identify '" + file + "' 2>&1").find(" is a ") != std::string::npos;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(identifiesAsCameraRaw(in), byLibRaw) << file;
    cameraFiles += byLibRaw;
  }
  EXPECT_GT(cameraFiles, 100);
}

// Whether a child process ended: SIGCHLD, blocked while the watch lives,
// stays pending until taken.
class ChildEndWatch {
 public:
  ChildEndWatch() {
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childEnded, &previous);
    take();
  }
  ~ChildEndWatch() {
    take();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  // True when a child ended since the last call.
  bool take() {
    const timespec now{};
    bool ended = false;
    while (sigtimedwait(&childEnded, nullptr, &now) == SIGCHLD)
      ended = true;
    return ended;
  }

 private:
  sigset_t childEnded, previous;
};

// Files that show none of the signs of a camera file are refused before a
// decoder process is started, probed (those of the formats probed after
// this codec, and those read before it) and named. A TIFF named is asked
// of the decoder, as the signs of a camera file include a TIFF header; a
// camera file read by probing starts a process, which the watch sees.
TEST(DCRAW, RefusedProbesStartNoDecoderProcess) {
  LUMBO_REQUIRE_ORACLE(haveOracles(), "dcraw_emu (libraw-bin), ImageMagick or python3");
  TempDir dir;
  std::vector<std::string> others;
  for (const char* name :
       {"p.pgm", "p.ppm", "p.pcx", "p.tga", "p.xpm", "p.jpg", "p.png", "p.bmp", "p.tif"}) {
    others.push_back(dir.file(name));
    ASSERT_EQ(runCommand(std::string(kConvert) + " -size 40x30 gradient:red-blue '" +
                         others.back() + "'"),
              0);
  }
  const std::string camera = makeDNG(dir, "camera.dng");

  ChildEndWatch watch;
  for (const std::string& file : others) {
    Image probed;
    EXPECT_EQ(readFromFile(file, probed), 1) << file;
    EXPECT_FALSE(watch.take()) << "a decoder process was started to probe " << file;
    if (file == dir.file("p.tif"))
      continue;
    Image named;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFromFile("dcraw:" + file, named), 0) << file;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(watch.take()) << "a decoder process was started for dcraw:" << file;
  }
  Image image;
  ASSERT_EQ(readFromFile(camera, image), 1);
  EXPECT_TRUE(watch.take()) << "the camera file was read without a decoder process";
}

// The processor time a development may take grows with the picture that
// the header claims, up to a ceiling that leaves a genuine picture a wide
// margin: a hostile header cannot buy hours.
TEST(DCRAW, DevelopmentTimeHasACeiling) {
  struct Case {
    int64_t pixels;
    unsigned atLeast, atMost;
  } cases[] = {{64 * 48, 30, 30},
               // 100 megapixels develop in about 10 s on the machine measured
               {12288LL * 8192, 150, 300},
               // the largest header: the ceiling, not 2.4 hours
               {65535LL * 65535, 300, 300}};
  for (const Case& c : cases) {
    EXPECT_GE(developProcessorSeconds(c.pixels), c.atLeast) << c.pixels;
    EXPECT_LE(developProcessorSeconds(c.pixels), c.atMost) << c.pixels;
  }
}

}  // namespace

}  // namespace lumbo::codecs
