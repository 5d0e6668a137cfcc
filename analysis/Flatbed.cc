#include "analysis/Flatbed.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "analysis/EdgeScan.hh"
#include "analysis/PageContent.hh"
#include "image/PixelTraits.hh"

namespace lumbo::analysis {

namespace {

constexpr int kAngles = 720;                       // quarter-degree steps over half a turn
constexpr double kParallel = 0.08726646259971647;  // 5 degrees
constexpr int kMergeDistance = 199;

struct Peak {
  double angle;  // radians, 0 .. pi
  int distance;
  int votes;
};

struct Edge {
  int distance;
  double angle;  // direction of the line, radians
};

Segment edgeToSegment(const Edge& e, double halfLength) {
  const double c = std::cos(e.angle), s = std::sin(e.angle);
  const Point2 foot{e.distance * -s, e.distance * c};
  return {{foot.x - halfLength * c, foot.y - halfLength * s},
          {foot.x + halfLength * c, foot.y + halfLength * s}};
}

bool intersectEdges(const Edge& a, const Edge& b, Point2& p) {
  return intersectLines(edgeToSegment(a, 100), edgeToSegment(b, 100), p);
}

// The accumulator resolves angles to a quarter degree; the points near a
// found side, fitted by total least squares, give its direction and
// position finer than that.
void refineEdge(Edge& e, const std::vector<Point2>& points, double band) {
  const double nx = -std::sin(e.angle), ny = std::cos(e.angle);  // normal
  double sx = 0, sy = 0;
  int n = 0;
  for (const Point2& p : points)
    if (std::fabs(p.x * nx + p.y * ny - e.distance) <= band) {
      sx += p.x;
      sy += p.y;
      ++n;
    }
  if (n < 8)
    return;
  const double mx = sx / n, my = sy / n;
  double sxx = 0, syy = 0, sxy = 0;
  for (const Point2& p : points)
    if (std::fabs(p.x * nx + p.y * ny - e.distance) <= band) {
      sxx += (p.x - mx) * (p.x - mx);
      syy += (p.y - my) * (p.y - my);
      sxy += (p.x - mx) * (p.y - my);
    }
  double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);  // direction of the points
  // The same line, pointing the way the edge did.
  while (angle - e.angle > M_PI / 2)
    angle -= M_PI;
  while (e.angle - angle > M_PI / 2)
    angle += M_PI;
  if (std::fabs(angle - e.angle) > 0.02)  // farther than a bin or two: keep the peak
    return;
  e.angle = angle;
  e.distance = int(std::lround(mx * -std::sin(angle) + my * std::cos(angle)));
}

void flipEdge(Edge& e) {
  e.distance = -e.distance;
  e.angle += M_PI;
}

// Background levels in the image's own sample range, and the tolerance.
struct Background {
  int64_t ref[3];
  int64_t tolerance;
};

template <typename T>
struct borderHistogram_template {
  void operator()(Image& image, std::vector<uint64_t>* bins) {
    using Traits = PixelTraits<T>;
    const int w = image.width, h = image.height, mx = w / 50, my = h / 50;
    const double white = double(Traits::white);
    T it(image);
    auto count = [&](int x, int y) {
      it.at(x, y);
      const typename T::accumulator a = *it;
      for (int k = 0; k < 3; ++k) {
        const int64_t v = getChannel(a, Traits::channels >= 3 ? k : 0);
        const int level = int(v / white * 255);
        ++bins[k][size_t(level / 4)];
      }
    };
    for (int y = 0; y < h; ++y) {
      if (y < my || y >= h - my - 1) {
        for (int x = 0; x < w; ++x)
          count(x, y);
      } else {
        for (int x = 0; x < mx && x < w; ++x)
          count(x, y);
        for (int x = std::max(w - mx - 1, 0); x < w; ++x)
          count(x, y);
      }
    }
  }
};

template <typename T>
struct deskewFlatbed_template {
  DeskewRect operator()(Image& image) {
    using Traits = PixelTraits<T>;
    const DeskewRect fallback = wholeImage(image);
    const int w = image.width, h = image.height, mx = w / 50, my = h / 50;

    double fr, fg, fb;
    borderBackgroundColor(image, fr, fg, fb);
    const double white = double(Traits::white);
    Background bg;
    bg.ref[0] = int64_t(white * fr + 1e-7);
    bg.ref[1] = int64_t(white * fg + 1e-7);
    bg.ref[2] = int64_t(white * fb + 1e-7);
    if (Traits::channels == 1) {
      const int64_t r8 = int64_t(255 * fr + 1e-7), g8 = int64_t(255 * fg + 1e-7),
                    b8 = int64_t(255 * fb + 1e-7);
      const int64_t level = (11 * r8 + 16 * g8 + 5 * b8) / 32;
      bg.ref[0] = bg.ref[1] = bg.ref[2] = Traits::wide ? level * 257 : level;
    }
    bg.tolerance = bg.ref[0] < white / 2 ? 32 : 24;
    constexpr int compared = Traits::channels >= 3 ? 3 : 1;

    T it(image);
    auto differs = [&](int x, int y) {
      it.at(x, y);
      const typename T::accumulator a = *it;
      for (int k = 0; k < compared; ++k)
        if (std::llabs(getChannel(a, k) - bg.ref[k]) >= bg.tolerance)
          return true;
      return false;
    };

    LineHoughAccum accum(kAngles);
    accum.init(w, h);
    std::vector<Point2> points;
    auto vote = [&](int x, int y) {
      if (accum.add(x, y))
        points.push_back({double(x), double(y)});
    };
    // One line scanned inwards from `first` to `last` (both included, in
    // steps of `dir`): the first differing pixel gets the vote; a hit at
    // once means the page reaches into the border band, traced from the
    // image edge `edge` instead. Columns (vertical) or rows, `line` the
    // column's x or the row's y.
    auto scanInwards = [&](bool vertical, int line, int edge, int first, int last, int dir) {
      auto differsAt = [&](int at) { return vertical ? differs(line, at) : differs(at, line); };
      auto voteAt = [&](int at) { vertical ? vote(line, at) : vote(at, line); };
      for (int at = first; (last - at) * dir >= 0; at += dir) {
        if (!differsAt(at))
          continue;
        if (at != first) {
          voteAt(at);
          return;
        }
        for (int inner = edge; (first - inner) * dir >= 0; inner += dir)
          if (differsAt(inner)) {
            voteAt(inner);
            return;
          }
        return;
      }
    };
    // From each side along every second line.
    for (int x = mx; x < w - mx; x += 2) {
      scanInwards(true, x, 0, my, h - my - 1, 1);
      scanInwards(true, x, h - 1, h - my - 1, my, -1);
    }
    for (int y = my; y < h - my; y += 2) {
      scanInwards(false, y, 0, mx, w - mx - 2, 1);
      scanInwards(false, y, w - 1, w - mx - 1, mx + 1, -1);
    }

    // Local maxima above the threshold, merged when within 5 degrees and
    // 199 pixels of a stored peak (across the wrap of the angle range too).
    const int threshold = std::min(w / 20, h / 20);
    int rows, bins;
    accum.size(rows, bins);
    std::vector<Peak> peaks;
    for (int r = 1; r < rows - 1; ++r)
      for (int d = 1; d < bins - 1; ++d) {
        const int c = accum.get(r, d);
        if (c <= threshold)
          continue;
        bool isMax = true;
        for (int dr = -1; dr <= 1 && isMax; ++dr)
          for (int dd = -1; dd <= 1; ++dd)
            if ((dr || dd) && accum.get(r + dr, d + dd) > c) {
              isMax = false;
              break;
            }
        if (!isMax)
          continue;
        int rho;
        double a;
        accum.binToLine(rho, a, r, d);
        bool merged = false;
        for (Peak& p : peaks) {
          int s = 0;
          if (p.angle - kParallel < a && a < p.angle + kParallel)
            s = 1;
          else if ((p.angle - kParallel < 0 && a > p.angle - kParallel + M_PI) ||
                   (p.angle + kParallel > M_PI && a < p.angle + kParallel - M_PI))
            s = -1;
          if (s == 0)
            continue;
          if (p.distance - kMergeDistance <= s * rho && s * rho <= p.distance + kMergeDistance) {
            if (p.votes < c) {
              p.angle = a;
              p.distance = rho;
              p.votes = c;
            }
            merged = true;
            break;
          }
        }
        if (!merged)
          peaks.push_back({a, rho, c});
      }
    if (peaks.size() < 4)
      return fallback;
    std::sort(peaks.begin(), peaks.end(),
              [](const Peak& a, const Peak& b) { return a.votes > b.votes; });
    std::vector<Edge> edges;
    for (int i = 0; i < 4; ++i)
      edges.push_back(
          {peaks[size_t(i)].distance, std::fmod(peaks[size_t(i)].angle - M_PI / 2, 2 * M_PI)});
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return std::fabs(a.angle) < std::fabs(b.angle); });
    // A wide band first: the peak's angle may be a bin off, which moves the
    // far end of a long side by several pixels.
    for (Edge& e : edges) {
      refineEdge(e, points, 8);
      refineEdge(e, points, 2);
    }
    Edge centre[2];
    Edge near[2], far[2];
    for (int pair = 0; pair < 2; ++pair) {
      Edge& e1 = edges[size_t(2 * pair)];
      Edge& e2 = edges[size_t(2 * pair + 1)];
      const bool firstFar = e1.distance >= e2.distance;
      if (std::fabs(e1.angle - e2.angle) > M_PI / 2)
        flipEdge(e1.angle < e2.angle ? e1 : e2);
      far[pair] = firstFar ? e1 : e2;
      near[pair] = firstFar ? e2 : e1;
      if (std::fabs(e1.angle - e2.angle) > kParallel)
        return fallback;
      centre[pair] = {(e1.distance + e2.distance) / 2, (e1.angle + e2.angle) * 0.5};
    }
    Point2 p1, p2, p3, p4, c;
    if (!intersectEdges(centre[0], near[1], p1) || !intersectEdges(centre[0], far[1], p2) ||
        !intersectEdges(centre[1], near[0], p3) || !intersectEdges(centre[1], far[0], p4))
      return fallback;
    if (!intersectLines({p1, p2}, {p3, p4}, c))
      return fallback;
    const double W = segmentLength({p1, p2}), H = segmentLength({p3, p4});
    if (W > 2.0 * w || H > 2.0 * h)
      return fallback;
    const float theta = float(centre[0].angle);
    DeskewRect rect;
    rect.width = int32_t(W);
    rect.height = int32_t(H);
    rect.x =
        int32_t(c.x - (std::cos(theta) * rect.width / 2.0 - std::sin(theta) * rect.height / 2.0));
    rect.y =
        int32_t(c.y - (std::sin(theta) * rect.width / 2.0 + std::cos(theta) * rect.height / 2.0));
    rect.angle = -(theta * 180 / float(M_PI));
    return rect;
  }
};

}  // namespace

void HoughAccum::reset() {
  std::fill(bins_.begin(), bins_.end(), 0);
  votes_ = 0;
}

bool HoughAccum::add(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return false;
  vote(x, y);
  return true;
}

void HoughAccum::size(int& rows, int& distanceBins) const {
  rows = distanceBins_ ? int(bins_.size() / size_t(distanceBins_)) : 0;
  distanceBins = distanceBins_;
}

LineHoughAccum::LineHoughAccum(int angleCount)
    : cos_(size_t(angleCount)), sin_(size_t(angleCount)) {}

void LineHoughAccum::init(int width, int height) {
  if (width == width_ && height == height_)
    return;
  width_ = width;
  height_ = height;
  // The squares in 64 bits: no overflow for any image size.
  distanceBins_ = 2 * int(std::sqrt(double(int64_t(width) * width + int64_t(height) * height)));
  const size_t angles = cos_.size();
  bins_.assign(angles * size_t(distanceBins_), 0);
  for (size_t i = 0; i < angles; ++i) {
    cos_[i] = int(1024 * std::cos(double(i) * M_PI / double(angles)));
    sin_[i] = int(1024 * std::sin(double(i) * M_PI / double(angles)));
  }
  reset();
}

void LineHoughAccum::vote(int x, int y) {
  const int half = distanceBins_ / 2;
  int previous = half + ((x * cos_[0] + y * sin_[0]) >> 10);
  for (size_t i = 0; i < cos_.size(); ++i) {
    const int rho = half + ((x * cos_[i] + y * sin_[i]) >> 10);
    if (rho >= 0 && rho < distanceBins_ && previous >= 0 && previous < distanceBins_) {
      int* row = &bins_[i * size_t(distanceBins_)];
      if (previous < rho)
        for (int d = previous; d < rho; ++d)
          ++row[d];
      else
        for (int d = previous; d > rho; --d)
          ++row[d];
    }
    previous = rho;
  }
  ++votes_;
}

void LineHoughAccum::binToLine(int& distance, double& angle, double row, double index) const {
  angle = row * M_PI / double(cos_.size());
  distance = int(std::lround(index - distanceBins_ / 2));
}

void borderBackgroundColor(Image& image, double& r, double& g, double& b) {
  r = g = b = 0;
  if (!loadPixels(image))
    return;
  std::vector<uint64_t> bins[3] = {std::vector<uint64_t>(64), std::vector<uint64_t>(64),
                                   std::vector<uint64_t>(64)};
  dispatchByPixelType<borderHistogram_template>(image, bins);
  double* out[3] = {&r, &g, &b};
  for (int k = 0; k < 3; ++k) {
    const auto top = std::max_element(bins[k].begin(), bins[k].end());
    *out[k] = double((top - bins[k].begin()) * 4 + 2) / 255;
  }
}

DeskewRect deskewFlatbed(Image& image) {
  if (!loadPixels(image))
    return wholeImage(image);
  // The line search costs about the square of the image's perimeter (the
  // accumulator and the votes), near its area only for shapes near a page's:
  // a strip some 60 times longer than wide, a row or a column, holds no page
  // and would cost minutes and gigabytes.
  const double w = image.width, h = image.height;
  if ((w + h) * (w + h) > std::max(64 * w * h, double(1 << 24))) {
    std::cerr << "lumbo: deskewFlatbed: an image of " << image.width << " x " << image.height
              << " pixels is too far from a page's shape to find a page in; the whole image is kept"
              << std::endl;
    return wholeImage(image);
  }
  const DeskewRect found = dispatchByPixelType<deskewFlatbed_template>(image);
  // Without a lid darker than the page the strongest lines are the page's
  // content (a dark bar, the edge of a text block): a rectangle that would
  // leave content out, or whose sides do not stand out from the lid, is no
  // page, and the whole image stays.
  return checkPage(image, found).isPage() ? found : wholeImage(image);
}

}  // namespace lumbo::analysis
