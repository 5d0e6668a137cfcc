// Finding a page lying at any angle on a flatbed scan, surrounded on every
// side by the scanner lid: the page sides are the strongest straight lines
// through the first non-background pixels seen from the four image edges.
#pragma once

#include <vector>

#include "analysis/DeskewRect.hh"
#include "image/Image.hh"

namespace lumbo::analysis {

// The page's top-left corner, size and angle; the whole image with angle 0
// when no page with four straight, pairwise parallel sides is found, or when
// what was found is no page by checkPage (it would leave out content, or its
// sides do not stand out from the lid). The image is not changed.
DeskewRect deskewFlatbed(Image& image);

// The background colour as fractions 0 .. 1: per channel the most frequent
// of 64 level bins in a band of a fiftieth of the size along the border.
void borderBackgroundColor(Image& image, double& r, double& g, double& b);

// Accumulator of a Hough transform: one row of distance bins per angle.
class HoughAccum {
 public:
  virtual ~HoughAccum() = default;
  virtual void init(int width, int height) = 0;
  virtual void reset();
  // Votes for a point inside the image; false outside.
  bool add(int x, int y);
  int get(int row, int index) const { return bins_[size_t(row) * distanceBins_ + index]; }
  void size(int& rows, int& distanceBins) const;
  int votes() const { return votes_; }

 protected:
  virtual void vote(int x, int y) = 0;

  int width_ = 0, height_ = 0;
  std::vector<int> bins_;
  int distanceBins_ = 0;
  int votes_ = 0;
};

// Straight lines x cos(a) + y sin(a) = distance, a in [0, pi) in angleCount
// steps; integer sine and cosine tables scaled by 1024.
class LineHoughAccum : public HoughAccum {
 public:
  explicit LineHoughAccum(int angleCount);
  void init(int width, int height) override;
  // The line of a bin: angle in radians, distance in pixels.
  void binToLine(int& distance, double& angle, double row, double index) const;

 protected:
  void vote(int x, int y) override;

 private:
  std::vector<int> cos_, sin_;
};

}  // namespace lumbo::analysis
