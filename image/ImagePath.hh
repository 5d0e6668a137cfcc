// Vector paths with a drawing style, filled, stroked or dashed onto an Image
// with anti-aliasing. Text along such a path is drawn by the canvas, home of
// the fonts (canvas/ImageText.hh).
#pragma once

#include <agg_path_storage.h>
#include <agg_trans_affine.h>

#include <vector>

#include "image/Image.hh"
#include "image/Stroke.hh"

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

  double red() const { return r_; }
  double green() const { return g_; }
  double blue() const { return b_; }
  double alpha() const { return a_; }
  double lineWidth() const { return lineWidth_; }

 private:
  agg::path_storage path_;
  double r_ = 0, g_ = 0, b_ = 0, a_ = 1;  // black until set
  double lineWidth_ = 1.0;
  LineStyle style_;
};

struct ImageRectangle {
  unsigned x, y, width, height;
};

// Strokes the rectangle's outline (1 pixel wide, butt caps, miter joins) in
// colour r, g, b (0..255). Empty rectangles draw nothing; the outline is
// clipped to the image.
void drawRectangle(const ImageRectangle& rect, Image& image, uint16_t r, uint16_t g, uint16_t b);

}  // namespace lumbo
