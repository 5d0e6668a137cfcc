// A bundle of parallel scan lines walked through an image: rows left to
// right (horizontal) or columns top to bottom (vertical). The value at each
// step is the mean luminance across the bundle's lines, which smooths print
// and scanner noise without blurring along the line.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

#include "image/Image.hh"

namespace lumbo::BarDecode {

template <bool vertical>
class PixelIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = int;
  using difference_type = long;
  using pointer = const int*;
  using reference = int;

  // `concurrentLines` lines side by side, moved across by `lineSkip` after
  // each line. Both must be at least 1 (std::invalid_argument otherwise): a
  // count of 0 has no mean and a skip of 0 never gets to the end. An image
  // without pixels, or of a layout without a colour type, starts at its end.
  PixelIterator(const Image* image, int concurrentLines, int lineSkip);

  // Mean luminance of the bundle at its position, 0..255 for every layout
  // (16-bit samples are scaled down).
  int operator*() const;
  // One pixel along the lines; after the last pixel of a line the bundle
  // moves across, or reaches its end.
  PixelIterator& operator++();
  bool end() const { return atEnd_; }

  // Horizontal: x along the row, y the row of the first line. Vertical: x
  // the column of the first line, y along the column.
  int get_x() const { return x_; }
  int get_y() const { return y_; }
  // Pixels in one line: the width, or the height for columns.
  int lineLength() const { return vertical ? image_->height : image_->width; }

 private:
  // Puts line i at the start of row (column) across + i, clamped to the
  // last one, and loads its pixel.
  void placeLines(int across);
  int extentAcross() const { return vertical ? image_->width : image_->height; }

  const Image* image_;
  int concurrentLines_;
  int lineSkip_;
  // One iterator per distinct line: lines at or beyond the last row (column)
  // all read that row, so they are one iterator counted `repeatLast_` more
  // times. This keeps a huge line count cheap without changing the mean.
  std::vector<Image::const_iterator> lines_;
  long long repeatLast_ = 0;
  bool sixteenBit_ = false;
  int x_ = 0;
  int y_ = 0;
  bool atEnd_ = false;
};

}  // namespace lumbo::BarDecode
