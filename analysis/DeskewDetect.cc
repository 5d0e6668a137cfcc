// Sheet-fed page detection: learn the scanner background per column from
// strips that show nothing else, scan inwards from every side for the first
// sustained departure from it, fit a line to each side and derive the page
// rectangle and skew from the four corners.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <type_traits>
#include <vector>

#include "analysis/DeskewDetect.hh"
#include "analysis/EdgeScan.hh"
#include "analysis/PageContent.hh"
#include "image/Image.hh"
#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"
#include "image/Rotate.hh"

namespace lumbo::analysis {

namespace {

// Corner coordinates come from intersecting fitted lines and can be far off
// (or not finite) for nearly parallel sides; never convert those with
// undefined behaviour.
int32_t toInt(double v) {
  if (!(v == v))
    return 0;
  const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return int32_t(std::min(std::max(v, lo), hi));
}

// The background of one column: per-channel interquartile means, and how
// far the background itself varies (scaled into a hit threshold).
struct ColumnBackground {
  int64_t mean[3] = {0, 0, 0};
  int64_t threshold = 0;
};

// How the edges one side's scans found compare with the background.
struct SideTally {
  int64_t brighter = 0, darker = 0;

  // A page edge on a darker background: enough points to fit the side
  // (fewer fall back to the border) and mostly brighter than the background.
  bool pageEdge(int64_t fitted, double length) const {
    return double(fitted) >= 0.05 * length && brighter > darker;
  }
};

// The bounds of one scan from a side inwards (its direction is findEdge's).
// Positions are the coordinates along the scan; every end is exclusive and
// lies in the scan's direction.
struct SideScan {
  int from;       // the first position scanned
  int searchEnd;  // where the search for a sustained departure stops
  int nearest;    // the position nearest the side that still counts as an edge
  int refineEnd;  // where the search for the page's step stops
};

// The points each side's scans found, how they compare with the background,
// and the line fitted through them.
struct Side {
  EdgePointList points;
  SideTally tally;
  LineFit fit;
};

struct Sides {
  Side top, bottom, left, right;
};

// The page's corners, from the side lines.
struct Corners {
  Point2 topLeft, topRight, bottomLeft, bottomRight;
};

// Finds the page on one image of pixel type T; see the file comment.
template <typename T>
class PageFinder {
 public:
  using Acc = typename T::accumulator;
  // The learned background of a packed gray image is kept at 8 bits, as an
  // 8-bit image's: stored in the image's own levels, a strip that is half
  // black and half white (a picture, not scanner background) would become
  // black or white, and one of the two would never depart from it.
  static constexpr bool kPacked = std::is_same_v<T, bit_iterator<1u>> ||
                                  std::is_same_v<T, bit_iterator<2u>> ||
                                  std::is_same_v<T, bit_iterator<4u>>;
  using Ref = std::conditional_t<kPacked, gray_iterator, T>;

  // top and bottom: the rows of background strip at each end; a negative
  // value selects a mode and reads no rows. The image is at least 8 x 8 and
  // has more rows than the two strips.
  PageFinder(Image& image, int top, int bottom)
      : top_(top),
        bottom_(bottom),
        topRows_(std::max(0, top)),
        bottomRows_(std::max(0, bottom)),
        W_(image.width),
        H_(image.height),
        F_(PixelTraits<T>::white),
        dpi_(image.xres > 0 ? image.xres : 200),
        border_(int(dpi_ * 0.5 / 25.4)),
        window_(int(dpi_ * 8 / 25.4)),
        stop_(int(double(W_ / 2) - dpi_ * 5 / 25.4)),
        run_(image.xres >= 301 ? 5 : 3),
        referenceRow_(referenceRowFor(image)),
        ref_(referenceRow_),
        img_(image),
        threshold_(size_t(W_), 0) {}

  // The page rectangle and its skew, or `whole` when no page stands out.
  DeskewRect find(const DeskewRect& whole) {
    learnBackground();
    Sides sides;
    scanRows(sides);
    // Columns are scanned only when both strips were given.
    if (top_ >= 0 && bottom_ >= 0)
      scanColumns(sides);
    fitSides(sides);
    if (!pageEdgeSeen(sides))
      return whole;
    Corners corners;
    if (!findCorners(sides, corners)) {
      std::cerr << "lines parallel!?" << std::endl;
      return whole;
    }
    return pageRect(whole, corners, skewAngle(sides, corners));
  }

 private:
  struct Point {
    int x, y;
  };

  static Image referenceRowFor(const Image& image) {
    Image row;
    row.copyGeometry(image);
    if (kPacked)
      row.bps = 8;
    row.resize(image.width, 1, 0);
    return row;
  }

  // The background reference row and per-column thresholds: from the two
  // strips of every column, or, when neither strip was given, from the
  // outermost columns, each serving its half of the image.
  void learnBackground() {
    if (top_ <= 0 && bottom_ <= 0) {
      const ColumnBackground leftBg = measureColumn(img_, 0, 0, H_, false, H_, F_);
      for (int x = 0; x < W_ / 2; ++x)
        storeColumn(x, leftBg);
      const ColumnBackground rightBg = measureColumn(img_, W_ - 1, 0, H_, false, H_, F_);
      for (int x = W_ / 2; x < W_; ++x)
        storeColumn(x, rightBg);
    } else {
      const bool compareStrips = top_ > 0 && bottom_ > 0;
      for (int x = 0; x < W_; ++x)
        storeColumn(x, measureColumn(img_, x, topRows_, bottomRows_, compareStrips, H_, F_));
    }
  }

  void storeColumn(int x, const ColumnBackground& bg) {
    Acc value;
    if (PixelTraits<T>::channels == 1) {
      setChannel(value, 0, (11 * bg.mean[0] + 16 * bg.mean[1] + 5 * bg.mean[2]) / 32);
    } else {
      for (int k = 0; k < 3; ++k)
        setChannel(value, k, bg.mean[k]);
      if (PixelTraits<T>::channels == 4)
        setChannel(value, 3, 0);
    }
    Ref it = ref_;
    it.at(x, 0).set(value);
    threshold_[size_t(x)] = bg.threshold;
  }

  // Rows through the middle three quarters, from the left edge to short of
  // the middle and from the right edge inwards.
  void scanRows(Sides& sides) const {
    const SideScan fromLeft{0, stop_ - run_ + 1, border_, stop_};
    const SideScan fromRight{W_ - 1, run_ - 2, W_ - 1 - border_, 1};
    for (int y = H_ / 8; y < (7 * H_) / 8; ++y) {
      bool leftBrighter = false, rightBrighter = false;
      const int left = findEdge<1, 0>(fromLeft, y, leftBrighter);
      const int right = findEdge<-1, 0>(fromRight, y, rightBrighter);
      record({sides.left.points, sides.left.tally, left, leftBrighter},
             {sides.right.points, sides.right.tally, right, rightBrighter}, y);
    }
  }

  // Columns through the middle three quarters, through the top quarter
  // below the top strip and up through the bottom half.
  void scanColumns(Sides& sides) const {
    const int start = top_ != 0 ? top_ + 1 : 0;
    const SideScan fromTop{start, H_ / 4, start + border_, H_ / 4};
    const SideScan fromBottom{H_ - 1, H_ / 2 - 1, H_ - border_, H_ / 2 - 1};
    for (int x = W_ / 8; x < (7 * W_) / 8; ++x) {
      bool topBrighter = false, bottomBrighter = false;
      const int topY = findEdge<0, 1>(fromTop, x, topBrighter);
      const int bottomY = findEdge<0, -1>(fromBottom, x, bottomBrighter);
      record({sides.top.points, sides.top.tally, topY, topBrighter},
             {sides.bottom.points, sides.bottom.tally, bottomY, bottomBrighter}, x);
    }
  }

  // The position on scan line `line` where the image first departs from the
  // background for run_ positions (-1: none, or only within the border).
  // On a bright background the page's own step, within a window further
  // in, marks the edge more precisely. The scan runs along a row (DX = +-1)
  // or a column (DY = +-1). This is the inner loop of the detection: the
  // direction is a constant and the pixel tests are inlined whole, so that
  // each of the four scans runs as fast as a loop written for it.
  template <int DX, int DY>
  [[gnu::flatten]] int findEdge(const SideScan& scan, int line, bool& brighter) const {
    constexpr int direction = DX + DY;
    auto before = [](int position, int end) { return (end - position) * direction > 0; };
    auto pointOn = [line](int at) { return DX != 0 ? Point{at, line} : Point{line, at}; };
    int found = -1;
    for (int at = scan.from, hits = 0; before(at, scan.searchEnd); at += direction) {
      const Point p = pointOn(at);
      const int64_t d = test<DX, DY>(p.x, p.y, threshold_[size_t(p.x)]);
      if (!d) {
        hits = 0;
      } else if (++hits >= run_) {
        found = before(at, scan.nearest) ? -1 : at;
        brighter = d > 0;
        break;
      }
    }
    if (found < 0 || !brightBackground(pointOn(found).x))
      return found;
    RunningMean mean;
    for (int at = found, n = 0; n < window_ && before(at, scan.refineEnd); ++n, at += direction) {
      const Point p = pointOn(at);
      if (mean.push(int(step<DX, DY>(p.x, p.y))) > 0)
        return at - 3 * direction;
    }
    return found;
  }

  // Drops stray points and points far off the line, then fits each side.
  static void fitSides(Sides& sides) {
    Side* all[4] = {&sides.top, &sides.bottom, &sides.left, &sides.right};
    for (Side* side : all)
      removeIsolatedPoints(side->points, 2.0);
    for (Side* side : all) {
      side->fit.reset();
      side->fit.addPoints(side->points);
      removeOutliers(side->points, side->fit);
      side->fit.reset();
      side->fit.addPoints(side->points);
    }
  }

  // Without two sides where the page stands out brighter than the
  // background, what the scans met is the page's own content on a
  // background as light as the page, a dark band of a picture, or nothing:
  // any rectangle would be a guess that cuts content away, so the whole
  // image stays.
  bool pageEdgeSeen(const Sides& sides) const {
    const double w = W_, h = H_;
    return int(sides.top.tally.pageEdge(sides.top.fit.count, w)) +
               int(sides.bottom.tally.pageEdge(sides.bottom.fit.count, w)) +
               int(sides.left.tally.pageEdge(sides.left.fit.count, h)) +
               int(sides.right.tally.pageEdge(sides.right.fit.count, h)) >=
           2;
  }

  // The fitted side lines meet in the corners; a side with too few points
  // is taken to be the strip's edge or the image border instead.
  bool findCorners(const Sides& sides, Corners& corners) const {
    const double w = W_, h = H_;
    const LineFit& topFit = sides.top.fit;
    const LineFit& bottomFit = sides.bottom.fit;
    const LineFit& leftFit = sides.left.fit;
    const LineFit& rightFit = sides.right.fit;
    Segment topLine{{0, topFit.intercept}, {w, topFit.slope * w + topFit.intercept}};
    Segment bottomLine{{0, bottomFit.intercept}, {w, bottomFit.slope * w + bottomFit.intercept}};
    Segment leftLine{{leftFit.intercept, 0}, {leftFit.slope * h + leftFit.intercept, h}};
    Segment rightLine{{rightFit.intercept, 0}, {rightFit.slope * h + rightFit.intercept, h}};
    if (double(topFit.count) < 0.05 * w)
      topLine = {{0, double(topRows_)}, {w, double(topRows_)}};
    if (double(leftFit.count) < 0.05 * h)
      leftLine = {{0, 0}, {0, h}};
    if (double(rightFit.count) < 0.05 * h)
      rightLine = {{w - 1, 0}, {w - 1, h}};
    if (double(bottomFit.count) < 0.05 * w)
      bottomLine = {{0, h - 1 - bottomRows_}, {w, h - 1 - bottomRows_}};
    return intersectLines(topLine, leftLine, corners.topLeft) &&
           intersectLines(topLine, rightLine, corners.topRight) &&
           intersectLines(bottomLine, leftLine, corners.bottomLeft) &&
           intersectLines(bottomLine, rightLine, corners.bottomRight);
  }

  // The skew in degrees: the median of the side angles of the sides that
  // hold more than a tenth of all points, top and bottom only where they
  // agree with left and right, left and right when top and bottom give
  // nothing or do not clearly hold more points.
  static double skewAngle(const Sides& sides, const Corners& c) {
    const double topAngle = sideAngle(segmentAngle({c.topLeft, c.topRight}));
    const double bottomAngle = sideAngle(segmentAngle({c.bottomLeft, c.bottomRight}));
    const double leftAngle = sideAngle(segmentAngle({c.topLeft, c.bottomLeft}) - kPi / 2);
    const double rightAngle = sideAngle(segmentAngle({c.topRight, c.bottomRight}) - kPi / 2);
    const int64_t nT = sides.top.fit.count, nB = sides.bottom.fit.count;
    const int64_t nL = sides.left.fit.count, nR = sides.right.fit.count;
    const int64_t total = std::max<int64_t>(1, nT + nB + nL + nR);
    auto share = [total](int64_t n) { return n * 100 / total; };
    std::vector<double> candidates;
    if (std::fabs((topAngle + bottomAngle) / 2 - (leftAngle + rightAngle) / 2) <= 1) {
      if (share(nT) > 10)
        candidates.push_back(topAngle);
      if (share(nB) > 10)
        candidates.push_back(bottomAngle);
    }
    if (candidates.empty() || nT + nB <= 2 * (nL + nR)) {
      if (share(nL) > 10)
        candidates.push_back(leftAngle);
      if (share(nR) > 10)
        candidates.push_back(rightAngle);
    }
    std::sort(candidates.begin(), candidates.end());
    switch (candidates.size()) {
      case 1:
        return candidates[0];
      case 2:
        return (candidates[0] + candidates[1]) / 2;
      case 3:
        return candidates[1];
      case 4:
        return (candidates[1] + candidates[2]) / 2;
      default:
        return 0;
    }
  }

  // The rectangle from the top-left corner with the distances between the
  // midpoints of opposite sides, and the top-right corner seen from the
  // back of the sheet.
  DeskewRect pageRect(const DeskewRect& whole, const Corners& c, double skew) const {
    const double w = W_;
    const Segment topSide{c.topLeft, c.topRight}, bottomSide{c.bottomLeft, c.bottomRight};
    const Segment leftSide{c.topLeft, c.bottomLeft}, rightSide{c.topRight, c.bottomRight};
    DeskewRect result = whole;
    result.x = toInt(std::ceil(c.topLeft.x));
    result.y = toInt(std::ceil(c.topLeft.y));
    result.width =
        toInt(std::floor(segmentLength({segmentMidpoint(leftSide), segmentMidpoint(rightSide)})));
    result.height =
        toInt(std::floor(segmentLength({segmentMidpoint(topSide), segmentMidpoint(bottomSide)})));
    result.angle = float(-skew);
    result.x_back = toInt((w - 1) - std::ceil(c.topRight.x));
    result.y_back = toInt(std::ceil(c.topRight.y));
    return result;
  }

  // Degrees of a side's direction, in (-180, 180].
  static double sideAngle(double radians) {
    double degrees = std::fmod(radians, 2 * kPi) * 180 / kPi;
    if (degrees > 180)
      degrees -= 360;
    return degrees;
  }

  bool brightBackground(int x) const {
    Ref it = ref_;
    it.at(x, 0);
    return int64_t((*it).luminance()) > F_ / 3;
  }

  template <int DX, int DY>
  int64_t test(int x, int y, int64_t threshold) const {
    Ref r = ref_;
    T p = img_;
    r.at(x, 0);
    p.at(x, y);
    return edgeTest(r, p, DX, DY, threshold);
  }

  template <int DX, int DY>
  int64_t step(int x, int y) const {
    Ref r = ref_;
    T p = img_;
    r.at(x, 0);
    p.at(x, y);
    return edgeStep(r, p, DX, DY);
  }

  // The edge one scan found (at < 0: none) and the side it belongs to.
  struct ScanEdge {
    EdgePointList& points;
    SideTally& tally;
    int at;
    bool brighter;

    void add(int line) const {
      points.push_back({line, at});
      ++(brighter ? tally.brighter : tally.darker);
    }
  };

  // A scan line contributes its near and far edge unless both were found
  // in the wrong order.
  static void record(const ScanEdge& nearEdge, const ScanEdge& farEdge, int line) {
    if (nearEdge.at < farEdge.at || nearEdge.at < 0 || farEdge.at < 0) {
      if (nearEdge.at >= 0)
        nearEdge.add(line);
      if (farEdge.at >= 0)
        farEdge.add(line);
    }
  }

  static void addSample(const T& img, int x, int y, std::vector<int64_t>* lists) {
    T it = img;
    it.at(x, y);
    const Acc p = *it;
    for (int k = 0; k < 3; ++k)
      lists[k].push_back(getChannel(p, PixelTraits<T>::channels == 1 ? 0 : k));
  }

  // The background of column x from its first topRows and last bottomRows
  // rows ((0, H) measures the whole column).
  static ColumnBackground measureColumn(const T& img, int x, int topRows, int bottomRows,
                                        bool compareStrips, int H, int64_t F) {
    std::vector<int64_t> samples[3];
    std::vector<int64_t> topStrip[3], bottomStrip[3];
    for (int y = 0; y < topRows; ++y)
      addSample(img, x, y, topStrip);
    for (int y = H - bottomRows; y < H; ++y)
      addSample(img, x, y, bottomStrip);
    bool useTop = true;
    if (compareStrips) {
      const size_t mt = topStrip[0].size() / 2, mb = bottomStrip[0].size() / 2;
      const int64_t a = (topStrip[0][mt] + topStrip[1][mt] + topStrip[2][mt]) / 3;
      const int64_t b = (bottomStrip[0][mb] + bottomStrip[1][mb] + bottomStrip[2][mb]) / 3;
      // A strip that differs this much from the other is not all
      // scanner background (a page reaching into it).
      if (std::llabs(a - b) > F / 3)
        useTop = false;
    }
    for (int k = 0; k < 3; ++k) {
      if (useTop)
        samples[k] = std::move(topStrip[k]);
      samples[k].insert(samples[k].end(), bottomStrip[k].begin(), bottomStrip[k].end());
    }

    ColumnBackground bg;
    for (int k = 0; k < 3; ++k) {
      std::vector<int64_t>& s = samples[k];
      std::sort(s.begin(), s.end());
      const size_t n = s.size(), lo = n / 4, hi = (3 * n) / 4;
      if (hi > lo) {
        int64_t sum = 0;
        for (size_t i = lo; i < hi; ++i)
          sum += s[i];
        bg.mean[k] = sum / int64_t(hi - lo);
        for (size_t i = lo; i < hi; ++i)
          bg.threshold = std::max(bg.threshold, int64_t(std::fabs(double(bg.mean[k] - s[i]))));
      } else if (n > 0) {
        // Too few samples for a band (a one-row strip): the median,
        // so that the background is not taken to be black.
        bg.mean[k] = s[n / 2];
      }
    }
    const int64_t m = (bg.mean[0] + bg.mean[1] + bg.mean[2]) / 3;
    int64_t factor, floorValue;
    if (m < F / 3) {
      factor = 6;
      floorValue = 16 * F / 255;
    } else if (m <= 7 * (F / 8)) {
      factor = 3;
      floorValue = 16 * F / 255;
    } else {
      factor = 2;
      floorValue = 12 * F / 255;
    }
    bg.threshold = std::min(std::max(bg.threshold * factor, floorValue), 48 * F / 255);
    return bg;
  }

  const int top_, bottom_;
  const int topRows_, bottomRows_;
  const int W_, H_;
  const int64_t F_;  // white
  const double dpi_;
  const int border_;  // positions this close to a side are scanner edge
  const int window_;  // how far past a departure the page's step is sought
  const int stop_;    // row scans from the left end here
  const int run_;     // positions a departure lasts to count
  Image referenceRow_;
  Ref ref_;  // over referenceRow_: the background of every column
  T img_;
  std::vector<int64_t> threshold_;  // of every column
};

template <typename T>
struct deskewParameters_template {
  DeskewRect operator()(Image& image, int top, int bottom) {
    const DeskewRect whole = wholeImage(image);
    if (int64_t(std::max(0, top)) + std::max(0, bottom) >= image.height) {
      std::cerr << "Not enough lines to deskew" << std::endl;
      return whole;
    }
    if (image.width < 8 || image.height < 8 || !image.pixelData())
      return whole;
    return PageFinder<T>(image, top, bottom).find(whole);
  }
};

}  // namespace

DeskewRect deskewParameters(Image& image, int top, int bottom) {
  if (!isPixelType(image))
    return wholeImage(image);
  const DeskewRect found = dispatchByPixelType<deskewParameters_template>(image, top, bottom);
  // The edges found may be the page's own content (light text on a dark
  // page on a dark background) or a picture's: a rectangle that would leave
  // content out, or whose sides do not stand out from the background, is
  // no page, and the whole image stays.
  return checkPage(image, found).isPage() ? found : wholeImage(image);
}

}  // namespace lumbo::analysis
