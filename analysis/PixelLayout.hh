// Which pixel layouts the analysis families have a member for.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// True for the eight colour types (gray 1/2/4/8/16 bits, rgb 8/16, rgba 8).
// Checked before dispatching, so that other layouts get a defined answer
// instead of being walked with a pixel size they do not have.
inline bool hasAnalysisMember(const Image& image) {
  switch (image.spp) {
    case 1:
      return image.bps == 1 || image.bps == 2 || image.bps == 4 || image.bps == 8 ||
             image.bps == 16;
    case 3:
      return image.bps == 8 || image.bps == 16;
    case 4:
      return image.bps == 8;
    default:
      return false;
  }
}

}  // namespace lumbo::analysis
