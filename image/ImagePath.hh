// Vector paths with a drawing style, filled, stroked or dashed onto an Image
// with anti-aliasing, and UTF-8 text laid onto images with a TrueType font,
// along the path or under an affine transformation.
#pragma once

#include <agg_path_storage.h>
#include <agg_trans_affine.h>

#include <vector>

#include "image/Image.hh"
#include "image/Stroke.hh"

namespace agg {
class font_engine_freetype_int32;
}

namespace lumbo {

// Drawing modes of ImagePath::draw besides the filling rules 0 (non-zero)
// and 1 (even-odd).
constexpr int kImagePathStroke = 255;

class ImagePath {
 public:
  ImagePath();
  ~ImagePath();

  // Empties the path; the style stays.
  void clear();

  void setColor(double r, double g, double b, double a);  // each 0..1
  void setLineWidth(double width);
  void setLineCap(int cap);    // 0 butt, 1 square, 2 round
  void setLineJoin(int join);  // 0 miter, 1 miter revert, 2 round, 3 bevel
  // Alternating dash and gap lengths; an odd last value is ignored.
  void setLineDash(const double* values, int count, double start);
  void setLineDash(const std::vector<double>& values, double start);

  void moveTo(double x, double y) { path_.move_to(x, y); }
  void lineTo(double x, double y) { path_.line_to(x, y); }
  void curveTo(double x1, double y1, double x, double y) { path_.curve3(x1, y1, x, y); }
  void curveTo(double x1, double y1, double x2, double y2, double x, double y) {
    path_.curve4(x1, y1, x2, y2, x, y);
  }
  void close() { path_.close_polygon(); }
  void addRect(double x1, double y1, double x2, double y2);
  // The path storage itself, for AGG's other outline commands (arcs).
  agg::path_storage& path() { return path_; }

  // kImagePathStroke strokes (dashed when dashes are set); any other mode
  // fills with that filling rule (1 even-odd, else non-zero).
  void draw(Image& image, int mode);

  // Lays text along the path (x along it, y across), or at the origin when
  // the path is empty; moves the path to the end pen position. False for
  // null text or a font that cannot be loaded (nothing drawn).
  bool drawText(Image& image, const char* text, const char* fontFile, double height);

  // Text under `matrix` followed by a translation to the path's current
  // point; mode kImagePathStroke strokes the glyphs, others fill them.
  // Without width and height outputs it draws and moves the path to the
  // end pen position; with them it only measures: the box size, and in
  // x/y the text origin relative to the box's top-left corner. Outputs
  // that are null are not written.
  bool drawTextTransformed(Image& image, const char* text, const char* fontFile, int mode,
                           double* widthOut, double height, const agg::trans_affine& matrix,
                           double* heightOut = nullptr, double* xOut = nullptr,
                           double* yOut = nullptr);

 private:
  agg::path_storage path_;
  double r_ = 0, g_ = 0, b_ = 0, a_ = 1;  // black until set
  double lineWidth_ = 1.0;
  LineStyle style_;
};

// Loads the font file (face 0, outlines). Without a file: the usual system
// locations, then fontconfig's match for "DejaVu Sans". Failures write
// "failed to load ttf font: <file>" and give false.
bool loadFontWithFallback(agg::font_engine_freetype_int32& engine, const char* fontFile);

struct ImageRectangle {
  unsigned x, y, width, height;
};

// Strokes the rectangle's outline (1 pixel wide, butt caps, miter joins) in
// colour r, g, b (0..255). Empty rectangles draw nothing; the outline is
// clipped to the image.
void drawRectangle(const ImageRectangle& rect, Image& image, uint16_t r, uint16_t g, uint16_t b);

}  // namespace lumbo
