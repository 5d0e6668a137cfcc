// Resolutions as every reader gives them: whole dots per inch, rounded to
// the nearest, from files that other programs wrote (ImageMagick, cjpeg,
// exiftool, tiffset), and none where the file gives only an aspect ratio or
// stores its resolution in a form the format does not define.
#include <gtest/gtest.h>

#include <string>

#include "codecs/Codecs.hh"
#include "CodecTestSupport.hh"
#include "image/Image.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

// An APP1 Exif segment whose IFD gives XResolution and YResolution as the
// text "300300" (type ASCII, stored behind the IFD), as some writers did.
std::string exifResolutionAsText() {
  std::string tiff("II*\0\x08\0\0\0", 8);
  auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    std::string e;
    for (uint32_t v : {uint32_t(tag) | uint32_t(type) << 16, count, value})
      e += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return e;
  };
  const uint32_t text = 8 + 2 + 2 * 12 + 4;  // behind the IFD and its next offset
  tiff += std::string("\x02\0", 2) + entry(282, 2, 7, text) + entry(283, 2, 7, text + 7);
  const std::string value("300300", 7);  // with its terminating zero
  tiff += std::string(4, '\0') + value + value;
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const size_t length = body.size() + 2;
  return std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
}

}  // namespace

TEST(Resolution, EveryReaderRoundsToWholeDotsPerInch) {
  LUMBO_REQUIRE_TOOLS(kConvert, kPython, "/usr/bin/cjpeg", "/usr/bin/exiftool", "/usr/bin/tiffset");
  TempDir dir;
  ASSERT_EQ(runCommand(inDirectory("cd $D && /usr/bin/convert -size 5x3 xc:gray -depth 8 src.ppm"
                                   " && cjpeg src.ppm > plain.jpg",
                                   dir.path())),
            0);
  const std::string asText = dir.file("text.exif");
  writeFile(asText, exifResolutionAsText());
  const std::string convert = "/usr/bin/convert $D/src.ppm ";
  const std::string exif = "/usr/bin/exiftool -q -n -o $D/f.jpg ";
  // Splices the Exif segment in `asText` behind the start of image.
  const std::string withTextExif =
      " && /usr/bin/python3 -c 'import sys; d = open(sys.argv[1], \"rb\").read(); "
      "open(sys.argv[3], \"wb\").write(d[:2] + open(sys.argv[2], \"rb\").read() + d[2:])' "
      "$D/g.jpg $D/text.exif $D/f.jpg";
  struct Case {
    const char* name;
    std::string make;  // writes $D/f.<ext>
    const char* ext;
    int xres, yres;
  } cases[] = {
      {"PNG 3780 per metre", convert + "-units PixelsPerInch -density 96 $D/f.png", "png", 96, 96},
      {"PNG 2834 per metre", convert + "-units PixelsPerCentimeter -density 28.34 $D/f.png", "png",
       72, 72},
      {"PNG unit 0", convert + "-density 150 $D/f.png", "png", 0, 0},
      {"BMP 2834 per metre", convert + "-units PixelsPerCentimeter -density 28.34 $D/f.bmp", "bmp",
       72, 72},
      {"TIFF 72.8 per inch",
       convert + "-compress none $D/f.tif && tiffset -s 282 72.8 $D/f.tif && tiffset -s 283 299.6 "
                 "$D/f.tif",
       "tif", 73, 300},
      {"TIFF 118.11 per centimetre",
       convert + "-units PixelsPerCentimeter -density 118.11 -compress none $D/f.tif", "tif", 300,
       300},
      {"TIFF without an absolute unit",
       convert + "-compress none $D/f.tif && tiffset -s 282 72.8 $D/f.tif && tiffset -s 296 1 "
                 "$D/f.tif",
       "tif", 0, 0},
      {"JFIF 1 per centimetre", convert + "-units PixelsPerCentimeter -density 1 $D/f.jpg", "jpg",
       3, 3},
      {"JFIF 118 per centimetre", convert + "-units PixelsPerCentimeter -density 118 $D/f.jpg",
       "jpg", 300, 300},
      {"Exif 43.99999 per inch",
       exif + "-EXIF:XResolution=43.99999 -EXIF:YResolution=43.99999 -EXIF:ResolutionUnit=2 "
              "$D/plain.jpg",
       "jpg", 44, 44},
      {"Exif 118 per centimetre",
       exif + "-EXIF:XResolution=118 -EXIF:YResolution=118 -EXIF:ResolutionUnit=3 $D/plain.jpg",
       "jpg", 300, 300},
      {"Exif resolution as text", "cp $D/plain.jpg $D/g.jpg" + withTextExif, "jpg", 0, 0},
      {"Exif resolution as text beside a JFIF density",
       convert + "-units PixelsPerInch -density 150 $D/g.jpg" + withTextExif, "jpg", 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string("f.") + c.ext);
    runCommand("rm -f '" + file + "'");
    ASSERT_EQ(runCommand(inDirectory(c.make, dir.path()) + " 2>/dev/null"), 0) << c.make;
    Image image;
    image.setResolution(1, 1);  // a read replaces what the image had
    ASSERT_GE(readFromFile(file, image), 1);
    EXPECT_EQ(image.xres, c.xres);
    EXPECT_EQ(image.yres, c.yres);
  }
}

}  // namespace lumbo::codecs
