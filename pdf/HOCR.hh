// hOCR to text: a tolerant scanner over the HTML an OCR engine writes (word
// boxes in title attributes, "bbox x0 y0 x1 y1" in image pixels), which cuts
// the text into spans and lines, groups the lines into columns, orders
// them, estimates each line's font size, baseline and font, and writes it
// as an invisible PDF text layer or as plain text, HTML or RTF.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "pdf/PDFCodec.hh"

namespace lumbo::pdf {

struct BBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool valid() const { return x2 > x1 && y2 > y1; }
  // The union with `other`; an invalid box becomes `other`.
  void extend(const BBox& other);
  bool operator==(const BBox& o) const {
    return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2;
  }
};

enum SpanStyle { kBold = 1, kItalic = 2, kUnderline = 4 };

struct Span {
  BBox box;
  int style = 0;
  std::u32string text;
};

struct Textline {
  BBox box;  // the union of the spans' boxes
  std::vector<Span> spans;
};

// The box of a title attribute ("title='bbox 10 20 30 40; x_wconf 95'", in
// either quotes) in a tag's lower-cased attribute text; numbers that cannot
// be read (or are not finite, or absurdly large) stay 0, and without a title
// the box is all 0.
BBox parseBBoxTitle(const std::string& attributes);

// a positive value: floor(value / step + 0.5) * step; any other:
// ceil(value / step - 0.5) * step.
double roundToMultiple(double value, double step);

// Converts one hOCR page. With `pdf` the text goes onto its current page
// as invisible text; otherwise onto `out` in `format` ("txt", "html",
// "rtf"). `page` above 1 starts RTF output with a page break. The leading
// and trailing texts, when not empty, are written as a line of their own
// before and after the page's lines (text output only). False only for
// resolutions that are not positive.
bool convertHOCR(std::istream& input, PDFCodec* pdf, int xres, int yres, std::ostream* out,
                 const std::string& format, int page, const std::string& leading = "",
                 const std::string& trailing = "");

}  // namespace lumbo::pdf
