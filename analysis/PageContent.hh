// Whether a page rectangle found on a scan is the page: it holds
// everything printed on the scan, and its sides stand out from what lies
// around it.
#pragma once

#include "analysis/DeskewRect.hh"
#include "image/Image.hh"

namespace lumbo::analysis {

struct PageCheck {
  // Cutting the page out (as `deskew` does, front side) would leave out
  // content more than 1.5 mm outside the page: a few character-sized marks,
  // dark on light or light on dark, standing out from the level that most
  // of the left-out part shows (the scanner background). Long shapes (the
  // edge of the scanner's glass, a page edge the rectangle misses) and
  // specks do not count.
  bool leavesOutContent = false;
  // The band just inside the page's sides (1 to 3 mm in) differs from that
  // background as paper differs from a darker lid; a rectangle around a
  // block of text on a page as light as its surroundings does not.
  bool standsOut = false;

  bool isPage() const { return standsOut && !leavesOutContent; }
};

// Both answers for `page` on the image; the whole image and images without
// pixels leave out nothing and stand out, a rectangle without area does not
// stand out.
PageCheck checkPage(Image& image, const DeskewRect& page);

// The rectangle of the whole image, angle 0: what page finding answers when
// it finds no page, or one that is no page by checkPage.
DeskewRect wholeImage(const Image& image);

}  // namespace lumbo::analysis
