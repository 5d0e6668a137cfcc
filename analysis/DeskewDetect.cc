// Sheet-fed page detection: learn the scanner background per column from
// strips that show nothing else, scan inwards from every side for the first
// sustained departure from it, fit a line to each side and derive the page
// rectangle and skew from the four corners.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include "analysis/Deskew.hh"
#include "analysis/EdgeScan.hh"
#include "image/Image.hh"
#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"

namespace lumbo::analysis {

namespace {

constexpr double kPi = 3.141592653589793;

// Corner coordinates come from intersecting fitted lines and can be far off
// (or not finite) for nearly parallel sides; never convert those with
// undefined behaviour.
int32_t toInt(double v) {
  if (!(v == v))
    return 0;
  const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return int32_t(std::min(std::max(v, lo), hi));
}

DeskewRect wholeImage(const Image& image) {
  DeskewRect r;
  r.width = image.width;
  r.height = image.height;
  return r;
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

template <typename T>
struct deskewParameters_template {
  using Acc = typename T::accumulator;

  DeskewRect operator()(Image& image, int top, int bottom) {
    const DeskewRect initial = wholeImage(image);
    const int W = image.width, H = image.height;
    // Negative strip sizes only select a mode; no rows are read for them.
    const int topRows = std::max(0, top), bottomRows = std::max(0, bottom);
    if (int64_t(topRows) + bottomRows >= H) {
      std::cerr << "Not enough lines to deskew" << std::endl;
      return initial;
    }
    if (W < 8 || H < 8 || !image.pixelData())
      return initial;

    const int64_t F = PixelTraits<T>::white;
    const double dpi = image.xres > 0 ? image.xres : 200;
    const int border = int(dpi * 0.5 / 25.4);
    const int window = int(dpi * 8 / 25.4);
    const int stop = int(double(W / 2) - dpi * 5 / 25.4);
    const int run = image.xres >= 301 ? 5 : 3;

    Image referenceRow;
    referenceRow.copyGeometry(image);
    referenceRow.resize(W, 1, 0);
    T ref(referenceRow);
    T img(image);
    std::vector<int64_t> threshold(size_t(W), 0);

    auto storeColumn = [&](int x, const ColumnBackground& bg) {
      Acc value;
      if (PixelTraits<T>::channels == 1) {
        setChannel(value, 0, (11 * bg.mean[0] + 16 * bg.mean[1] + 5 * bg.mean[2]) / 32);
      } else {
        for (int k = 0; k < 3; ++k)
          setChannel(value, k, bg.mean[k]);
        if (PixelTraits<T>::channels == 4)
          setChannel(value, 3, 0);
      }
      T it = ref;
      it.at(x, 0).set(value);
      threshold[size_t(x)] = bg.threshold;
    };

    // Step 3: the background reference.
    if (top <= 0 && bottom <= 0) {
      const ColumnBackground leftBg = measureColumn(img, 0, 0, H, false, H, F);
      for (int x = 0; x < W / 2; ++x)
        storeColumn(x, leftBg);
      const ColumnBackground rightBg = measureColumn(img, W - 1, 0, H, false, H, F);
      for (int x = W / 2; x < W; ++x)
        storeColumn(x, rightBg);
    } else {
      const bool compareStrips = top > 0 && bottom > 0;
      for (int x = 0; x < W; ++x)
        storeColumn(x, measureColumn(img, x, topRows, bottomRows, compareStrips, H, F));
    }

    // Step 4: horizontal scans.
    EdgePointList leftPoints, rightPoints, topPoints, bottomPoints;
    SideTally leftTally, rightTally, topTally, bottomTally;
    for (int y = H / 8; y < (7 * H) / 8; ++y) {
      int left = -1, right = -1;
      bool leftBrighter = false, rightBrighter = false;
      for (int x = 0, hits = 0; x <= stop - run; ++x) {
        const int64_t d = test(ref, img, x, y, 1, 0, threshold[size_t(x)]);
        if (!d) {
          hits = 0;
        } else if (++hits >= run) {
          left = x >= border ? x : -1;
          leftBrighter = d > 0;
          break;
        }
      }
      if (left >= 0 && brightBackground(ref, left, F)) {
        RunningMean mean;
        for (int x = left, n = 0; n < window && x < stop; ++n, ++x) {
          if (mean.push(int(step(ref, img, x, y, 1, 0))) > 0) {
            left = x - 3;
            break;
          }
        }
      }
      for (int x = W - 1, hits = 0; x >= run - 1; --x) {
        const int64_t d = test(ref, img, x, y, -1, 0, threshold[size_t(x)]);
        if (!d) {
          hits = 0;
        } else if (++hits >= run) {
          right = x < W - border ? x : -1;
          rightBrighter = d > 0;
          break;
        }
      }
      if (right >= 0 && brightBackground(ref, right, F)) {
        RunningMean mean;
        // The step reads two columns further left.
        for (int x = right, n = 0; n < window && x >= 2; ++n, --x) {
          if (mean.push(int(step(ref, img, x, y, -1, 0))) > 0) {
            right = x + 3;
            break;
          }
        }
      }
      record({leftPoints, leftTally, left, leftBrighter},
             {rightPoints, rightTally, right, rightBrighter}, y);
    }

    // Step 5: vertical scans, only when both strips were given.
    if (top >= 0 && bottom >= 0) {
      const int start = top != 0 ? top + 1 : 0;
      for (int x = W / 8; x < (7 * W) / 8; ++x) {
        const int64_t thr = threshold[size_t(x)];
        const bool bright = brightBackground(ref, x, F);
        int topY = -1, bottomY = -1;
        bool topBrighter = false, bottomBrighter = false;
        for (int y = start, hits = 0; y < H / 4; ++y) {
          const int64_t d = test(ref, img, x, y, 0, 1, thr);
          if (!d) {
            hits = 0;
          } else if (++hits >= run) {
            topY = y >= start + border ? y : -1;
            topBrighter = d > 0;
            break;
          }
        }
        if (topY >= 0 && bright) {
          RunningMean mean;
          for (int y = topY, n = 0; n < window && y < H / 4; ++n, ++y) {
            if (mean.push(int(step(ref, img, x, y, 0, 1))) > 0) {
              topY = y - 3;
              break;
            }
          }
        }
        for (int y = H - 1, hits = 0; y >= H / 2; --y) {
          const int64_t d = test(ref, img, x, y, 0, -1, thr);
          if (!d) {
            hits = 0;
          } else if (++hits >= run) {
            bottomY = y <= H - border ? y : -1;
            bottomBrighter = d > 0;
            break;
          }
        }
        if (bottomY >= 0 && bright) {
          RunningMean mean;
          for (int y = bottomY, n = 0; n < window && y >= H / 2; ++n, --y) {
            if (mean.push(int(step(ref, img, x, y, 0, -1))) > 0) {
              bottomY = y + 3;
              break;
            }
          }
        }
        record({topPoints, topTally, topY, topBrighter},
               {bottomPoints, bottomTally, bottomY, bottomBrighter}, x);
      }
    }

    // Step 6: cleaning and fitting.
    EdgePointList* lists[4] = {&topPoints, &bottomPoints, &leftPoints, &rightPoints};
    LineFit fits[4];
    for (EdgePointList* list : lists)
      removeIsolatedPoints(*list, 2.0);
    for (int i = 0; i < 4; ++i) {
      fits[i].reset();
      fits[i].addPoints(*lists[i]);
      removeOutliers(*lists[i], fits[i]);
      fits[i].reset();
      fits[i].addPoints(*lists[i]);
    }
    const LineFit& topFit = fits[0];
    const LineFit& bottomFit = fits[1];
    const LineFit& leftFit = fits[2];
    const LineFit& rightFit = fits[3];

    // Step 7: the side lines, falling back to the strips and borders.
    const double w = W, h = H;
    // Without a side where the page stands out brighter than the
    // background, what the scans met is the page's own content on a
    // background as light as the page (or nothing): any rectangle would be
    // a guess that cuts content away, so the whole image stays.
    const bool pageEdgeSeen =
        topTally.pageEdge(topFit.count, w) || bottomTally.pageEdge(bottomFit.count, w) ||
        leftTally.pageEdge(leftFit.count, h) || rightTally.pageEdge(rightFit.count, h);
    if (!pageEdgeSeen)
      return initial;
    Segment topLine{{0, topFit.intercept}, {w, topFit.slope * w + topFit.intercept}};
    Segment bottomLine{{0, bottomFit.intercept}, {w, bottomFit.slope * w + bottomFit.intercept}};
    Segment leftLine{{leftFit.intercept, 0}, {leftFit.slope * h + leftFit.intercept, h}};
    Segment rightLine{{rightFit.intercept, 0}, {rightFit.slope * h + rightFit.intercept, h}};
    if (double(topFit.count) < 0.05 * w)
      topLine = {{0, double(topRows)}, {w, double(topRows)}};
    if (double(leftFit.count) < 0.05 * h)
      leftLine = {{0, 0}, {0, h}};
    if (double(rightFit.count) < 0.05 * h)
      rightLine = {{w - 1, 0}, {w - 1, h}};
    if (double(bottomFit.count) < 0.05 * w)
      bottomLine = {{0, h - 1 - bottomRows}, {w, h - 1 - bottomRows}};

    // Step 8: the corners.
    Point2 tl, tr, bl, br;
    if (!intersectLines(topLine, leftLine, tl) || !intersectLines(topLine, rightLine, tr) ||
        !intersectLines(bottomLine, leftLine, bl) || !intersectLines(bottomLine, rightLine, br)) {
      std::cerr << "lines parallel!?" << std::endl;
      return initial;
    }

    // Step 9: the angle, from the sides that hold enough points.
    const Segment topSide{tl, tr}, bottomSide{bl, br}, leftSide{tl, bl}, rightSide{tr, br};
    const double topAngle = sideAngle(segmentAngle(topSide));
    const double bottomAngle = sideAngle(segmentAngle(bottomSide));
    const double leftAngle = sideAngle(segmentAngle(leftSide) - kPi / 2);
    const double rightAngle = sideAngle(segmentAngle(rightSide) - kPi / 2);
    const int64_t nT = topFit.count, nB = bottomFit.count, nL = leftFit.count, nR = rightFit.count;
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
    double median = 0;
    switch (candidates.size()) {
      case 1:
        median = candidates[0];
        break;
      case 2:
        median = (candidates[0] + candidates[1]) / 2;
        break;
      case 3:
        median = candidates[1];
        break;
      case 4:
        median = (candidates[1] + candidates[2]) / 2;
        break;
      default:
        break;
    }

    // Step 10: the rectangle.
    DeskewRect result = initial;
    result.x = toInt(std::ceil(tl.x));
    result.y = toInt(std::ceil(tl.y));
    result.width =
        toInt(std::floor(segmentLength({segmentMidpoint(leftSide), segmentMidpoint(rightSide)})));
    result.height =
        toInt(std::floor(segmentLength({segmentMidpoint(topSide), segmentMidpoint(bottomSide)})));
    result.angle = float(-median);
    result.x_back = toInt((w - 1) - std::ceil(tr.x));
    result.y_back = toInt(std::ceil(tr.y));
    return result;
  }

 private:
  // Degrees of a side's direction, in (-180, 180].
  static double sideAngle(double radians) {
    double degrees = std::fmod(radians, 2 * kPi) * 180 / kPi;
    if (degrees > 180)
      degrees -= 360;
    return degrees;
  }

  static bool brightBackground(const T& ref, int x, int64_t F) {
    T it = ref;
    it.at(x, 0);
    return int64_t((*it).luminance()) > F / 3;
  }

  static int64_t test(const T& ref, const T& img, int x, int y, int dx, int dy, int64_t threshold) {
    T r = ref, p = img;
    r.at(x, 0);
    p.at(x, y);
    return edgeTest(r, p, dx, dy, threshold);
  }

  static int64_t step(const T& ref, const T& img, int x, int y, int dx, int dy) {
    T r = ref, p = img;
    r.at(x, 0);
    p.at(x, y);
    return edgeStep(r, p, dx, dy);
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
};

}  // namespace

DeskewRect deskewParameters(Image& image, int top, int bottom) {
  if (!isPixelType(image))
    return wholeImage(image);
  return dispatchByPixelType<deskewParameters_template>(image, top, bottom);
}

}  // namespace lumbo::analysis
