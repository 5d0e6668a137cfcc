// The Exif metadata of JPEG files that reading applies: resolution and
// orientation, taken from the TIFF structure in the first APP1 "Exif"
// segment before the frame header.
#pragma once

#include <string_view>

namespace lumbo::codecs {

struct ExifInfo {
  int xres = 0, yres = 0;  // dots per inch; 0 when not given
  int orientation = 0;     // 1 to 8 as Exif numbers them; 0 when none
};

// Reads the first Exif segment of a whole JPEG file in `jpegData`. Damaged
// or missing parts leave their fields 0; a tag pointing outside the segment
// is skipped with a line on standard error.
ExifInfo readExif(std::string_view jpegData);

}  // namespace lumbo::codecs
