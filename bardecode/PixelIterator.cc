/*
 * Yields the mean luminance of a bundle of parallel lines, one pixel step at a time. The
 * constructor makes one image iterator per distinct line; an increment moves them all one pixel
 * along, and placeLines sets them at the start of the next bundle once a line is finished. The
 * coordinates x_ and y_ are kept separately from the iterators, so every step has to move both.
 */
#include "bardecode/PixelIterator.hh"

#include <algorithm>
#include <stdexcept>

namespace lumbo::BarDecode {

template <bool vertical>
PixelIterator<vertical>::PixelIterator(const Image* image, int concurrentLines, int lineSkip)
    : image_(image), concurrentLines_(concurrentLines), lineSkip_(lineSkip) {
  if (concurrentLines < 1)
    throw std::invalid_argument("the line count must be at least 1");
  if (lineSkip < 1)
    throw std::invalid_argument("the line skip must be at least 1");
  const int type = image->width > 0 && image->height > 0 ? image->colorType() : 0;
  if (type == 0 || !image->pixelData()) {
    atEnd_ = true;
    return;
  }
  sixteenBit_ = type == Image::GRAY16 || type == Image::RGB16;
  const int distinct = std::min(concurrentLines, extentAcross());
  // Ten lines on an image four rows high give 4 iterators and 6 repeats of the last, so dividing
  // by 10 still gives the mean.
  repeatLast_ = (long long)concurrentLines - distinct;
  lines_.assign(size_t(distinct), image->begin());
  placeLines(0);
}

template <bool vertical>
void PixelIterator<vertical>::placeLines(int across) {
  const int last = extentAcross() - 1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const int line = int(std::min<long long>((long long)across + (long long)i, last));
    lines_[i] = vertical ? lines_[i].at(line, 0) : lines_[i].at(0, line);
    *lines_[i];
  }
}

template <bool vertical>
int PixelIterator<vertical>::operator*() const {
  long long sum = 0;
  for (const Image::const_iterator& line : lines_)
    sum += line.luminance();
  if (repeatLast_ > 0)
    sum += repeatLast_ * lines_.back().luminance();
  if (sixteenBit_)
    sum /= 257;  // 65535 -> 255, so that the thresholds apply alike
  return int(sum / concurrentLines_);
}

template <bool vertical>
PixelIterator<vertical>& PixelIterator<vertical>::operator++() {
  if (atEnd_)
    return *this;
  int& along = vertical ? y_ : x_;
  int& across = vertical ? x_ : y_;
  if (along < lineLength() - 1) {
    ++along;
    for (Image::const_iterator& line : lines_) {
      if (vertical)
        line.down();
      else
        ++line;
      *line;
    }
    return *this;
  }
  along = 0;
  // Lines that would fall below the last row (right of the last column)
  // read that row; the bundle moves on while its first line stays above it.
  const long long room = (long long)extentAcross() - across - 1;
  // Comparing the room left avoids adding a huge skip to an int. With 10 rows and a skip of 8, row
  // 0 has room 9 and moves to row 8, where room 1 ends the walk.
  if (room > lineSkip_) {
    across += lineSkip_;
    placeLines(across);
  } else {
    atEnd_ = true;
  }
  return *this;
}

template class PixelIterator<false>;
template class PixelIterator<true>;

}  // namespace lumbo::BarDecode
