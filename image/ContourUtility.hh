// Shape analysis of page images: a foreground mask and a distance map of an
// image, three ways of turning the mask into contours (boundary following,
// ridges of a thickness map, run centres), contour drawing, shrinking and
// turning, a distance between two contours, and the "CONTOURS v1" text
// format of contour lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "image/DataMatrix.hh"
#include "image/Image.hh"

namespace lumbo {

// Refuses (std::bad_alloc) a matrix or buffer of `cells` cells of `cellBytes`
// bytes each whose size, computed in 64 bits, would not fit the address
// space or exceed the cell count that int coordinates can walk.
void checkMatrixSize(uint64_t width, uint64_t height, uint64_t cellBytes);

// True where a pixel is foreground (darker than a threshold).
class FGMatrix : public DataMatrix<bool> {
 public:
  // Owns its columns: cell = luminance (truncated to 16 bits, in the
  // image's own sample range) < threshold.
  FGMatrix(Image& image, unsigned threshold);
  // Views: the whole of another mask, or its rectangle (x, y, w, h).
  FGMatrix(const FGMatrix& source) : DataMatrix<bool>(source) {}
  FGMatrix(const FGMatrix& source, unsigned x, unsigned y, unsigned w, unsigned h)
      : DataMatrix<bool>(source, x, y, w, h) {}
};

// Per cell the Euclidean distance to the nearest seed cell in eighths of a
// pixel, trunc(sqrt(64 * squared distance)). Without any seed every cell
// gets the same meaningless maximum.
class DistanceMatrix : public DataMatrix<unsigned int> {
 public:
  // Seeds are the foreground cells of the mask.
  explicit DistanceMatrix(const FGMatrix& mask);
  // Seeds are the pixels whose luminance is below the threshold.
  DistanceMatrix(Image& image, unsigned threshold);
  // A view of the rectangle (x, y, w, h) of another map.
  DistanceMatrix(const DistanceMatrix& source, unsigned x, unsigned y, unsigned w, unsigned h)
      : DataMatrix<unsigned int>(source, x, y, w, h) {}

 private:
  // Fills the map from seed flags held column by column.
  void compute(const std::vector<bool>& seeds);
};

using ContourPoint = std::pair<unsigned int, unsigned int>;
using Contour = std::vector<ContourPoint>;
// Owns its contours: release them with freeContourList.
using ContourList = std::vector<Contour*>;

// Every point drawn in the colour (raw components of the image's range);
// points outside the image are skipped. paintContourAt shifts every point
// by (dx, dy) first.
void paintContour(Image& image, const Contour& contour, uint16_t r, uint16_t g, uint16_t b);
void paintContourAt(Image& image, const Contour& contour, int dx, int dy, uint16_t r, uint16_t g,
                    uint16_t b);

// Closed boundaries of the foreground, one per boundary (outer edges and
// the edges of holes); consecutive points are 8-neighbours or repeats.
void edgeContours(const FGMatrix& mask, ContourList& list);
// Paths along the local maxima of the foreground's thickness.
void ridgeContours(const FGMatrix& mask, ContourList& list);
// One contour of the midpoints of every horizontal run, then of every
// vertical run, of foreground.
void runCentreContour(const FGMatrix& mask, ContourList& list);

// Maps every point to (x >> shift, y >> shift), dropping repeats of the
// previous point, and gives the mean of the points kept (0 for none).
void shrinkContour(const Contour& in, Contour& out, unsigned shift, double& meanX, double& meanY);
// Turns every point about the origin by `angle` radians, adds `offset` to
// both coordinates, bridges a jump of more than one pixel with its
// midpoint, then shrinks as above.
void turnContour(const Contour& in, Contour& out, int offset, unsigned shift, double& meanX,
                 double& meanY, double angle);
// Moves contour a so that its mean (ax, ay) lies on b's mean (bx, by) and
// sums, over its points, an estimate of the L1 distance to the nearest point
// of b; the sum and the move (dx, dy) are scaled back by 2^shift.
double contourGap(const Contour& a, const Contour& b, unsigned shift, double& dx, double& dy,
                  double ax, double ay, double bx, double by);

// The "CONTOURS v1" format. Writing a contour fails (false, nothing of it
// written) when a step is more than one pixel in either direction; every
// failed write gives false. Reading fails on a malformed header, contour
// line, step character or a premature end, leaving the list empty.
bool WriteContour(FILE* file, const Contour& contour);
bool emitContourList(FILE* file, const ContourList& list);
bool parseContour(FILE* file, Contour& contour);
bool parseContourList(FILE* file, ContourList& list);
void freeContourList(ContourList& list);

// Orders indices into a contour list by the point count of the contour they
// name, most points first.
struct LengthSorter {
  const ContourList& list;
  explicit LengthSorter(const ContourList& l) : list(l) {}
  bool operator()(unsigned a, unsigned b) const { return list[a]->size() > list[b]->size(); }
};

}  // namespace lumbo
