#include "analysis/AutoRotate.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/Cluster.hh"
#include "analysis/EdgeBinarise.hh"
#include "analysis/PageClass.hh"
#include "image/ColorOps.hh"
#include "image/Colorspace.hh"
#include "image/Rotate.hh"

namespace lumbo::analysis {

namespace {

using ClusterList = std::vector<Cluster*>;

// A dot or accent of c: less than half its height, within its columns, and
// wholly above or below it.
bool isMarkOf(const Cluster& d, const Cluster& c) {
  return d.boxHeight() < c.boxHeight() / 2 && d.x1 >= c.x1 - 2 && d.x2 <= c.x2 + 2 &&
         (d.y2 < c.y1 || d.y1 > c.y2);
}

// Black text on white in the working copy: contrast lifted, binarised by
// the edges, negatives turned positive.
void prepareWorkingCopy(Image& work) {
  if (work.bps == 1) {
    colorspaceByName(work, "gray8");
  } else {
    if (work.spp > 3)
      colorspaceByName(work, "rgb8");
    uint8_t table[256];
    for (int k = 0; k < 256; ++k)
      table[k] = uint8_t(std::clamp(k * 1.3563829787234043 - 2.7127659574468086, 0.0, 255.0));
    if (work.spp == 3)
      lut(work, table, table, table);
    else
      lut(work, table);
    optimize2bw2(work);
  }
  autoInvert(work);
}

// Counts, over the chains of nearest neighbours, how many links go
// downward and how many go to the right.
bool linesRunDownward(const ClusterList& clusters, int maxSize) {
  ClusterList rest = clusters;
  int down = 0, right = 0;
  size_t head = 0;  // the copy is consumed from its front
  while (head < rest.size()) {
    Cluster* c = rest[head++];
    int links = 0, below = 0, beside = 0;
    for (;;) {
      size_t bestIndex = 0;
      float bestScore = 0;
      bool found = false;
      for (size_t i = head; i < rest.size();) {
        Cluster* d = rest[i];
        if (d->y1 > c->y2 + maxSize)
          break;
        if (isMarkOf(*d, *c)) {
          rest.erase(rest.begin() + std::ptrdiff_t(i));
          continue;
        }
        const float score = float(c->joinWidth(*d) + c->joinHeight(*d)) / c->centreDistance(*d);
        if (!found || score > bestScore) {
          found = true;
          bestScore = score;
          bestIndex = i;
        }
        ++i;
      }
      if (!found)
        break;
      Cluster* best = rest[bestIndex];
      if (best->y1 > c->y2)
        ++below;
      else if (best->x1 > c->x2)
        ++beside;
      rest.erase(rest.begin() + std::ptrdiff_t(bestIndex));
      ++links;
      c = best;
    }
    if (links > 3) {
      down += below;
      right += beside;
    }
  }
  return down + right > 8 && down > 1.5 * right;
}

// Sum of bins from `from` while the index is below `to`; bins beyond the
// histogram count as 0.
int binSum(const std::vector<int>& hist, int from, double to) {
  int s = 0;
  for (int i = std::max(from, 0); i < to && i < int(hist.size()); ++i)
    s += hist[size_t(i)];
  return s;
}

int detect(Image& image, float* skew, bool rotated, std::unique_ptr<Image> work) {
  if (!rotated)
    prepareWorkingCopy(*work);
  else
    colorspaceGray8Threshold(*work, 127);
  const int w = work->width, h = work->height;
  int resolution = work->xres;
  if (resolution <= 0)
    resolution = 300;
  resolution = std::max(resolution, 200);
  const int maxSize = resolution * 40 / 72;
  const int k = int(std::ceil(resolution * 1.5 / 300));
  const size_t minPixels = size_t(k) * k;

  const uint8_t* gray = work->pixelData();
  const int stride = int(work->stride());
  std::vector<std::unique_ptr<Cluster>> owned;
  ClusterList clusters;
  forEachBlackCluster(gray, stride, w, h, [&](std::unique_ptr<Cluster> c) {
    const int cw = c->boxWidth(), ch = c->boxHeight();
    if (cw > maxSize || ch > maxSize || c->pixels.size() < minPixels)
      return;
    // Ink crowding its surroundings (pictures, rules), and thin lines,
    // are no characters.
    const int hx = std::max(cw / 2, 2), hy = std::max(ch / 2, 2);
    const int bx0 = std::max(c->x1 - hx, 0), by0 = std::max(c->y1 - hy, 0);
    const int bx1 = std::min(c->x2 + hx, w), by1 = std::min(c->y2 + hy, h);
    int64_t dark = 0;
    for (int yy = by0; yy < by1; ++yy)
      for (int xx = bx0; xx < bx1; ++xx)
        dark += gray[size_t(yy) * stride + xx] < 128;
    if (dark > int64_t(bx1 - bx0) * (by1 - by0) / 2)
      return;
    if ((c->x1 == c->x2 && c->y2 - c->y1 > 2) || (c->y1 == c->y2 && c->x2 - c->x1 > 2))
      return;
    clusters.push_back(c.get());
    owned.push_back(std::move(c));
  });
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const Cluster* a, const Cluster* b) { return a->y1 < b->y1; });

  if (!rotated && linesRunDownward(clusters, maxSize)) {
    owned.clear();
    rot90(*work, 90);
    return detect(image, skew, true, std::move(work)) + 90;
  }

  // Lines: chains of neighbours of matching height, marks attached.
  std::vector<ClusterList> baselines;
  ClusterList list = clusters;
  while (!list.empty()) {
    const size_t window = std::max<size_t>(1, list.size() / 16);
    size_t start = 0;
    for (size_t i = 1; i < window; ++i)
      if (list[i]->x1 < list[start]->x1)
        start = i;
    Cluster* c = list[start];
    list.erase(list.begin() + std::ptrdiff_t(start));
    ClusterList line{c};
    int links = 0;
    for (;;) {
      bool found = false;
      size_t bestIndex = 0;
      float bestScore = 0;
      for (size_t i = 0; i < list.size();) {
        Cluster* d = list[i];
        if (d->y1 > c->y2 + maxSize)
          break;
        const Cluster& T = (d->y2 - d->y1 < c->y2 - c->y1) ? *c : *d;
        const Cluster& S = &T == c ? *d : *c;
        const double m = 0.11 * T.boxHeight();
        const int lo = int(T.y1 - m - 1.5), hi = int(T.y2 + m + 1.5);
        const int bottom = S.y2 < T.y2 ? S.y2 : hi;
        const int top = T.y1 < S.y1 ? S.y1 : lo;
        if (bottom < top) {
          ++i;
          continue;
        }
        if (isMarkOf(*d, *c)) {
          d->attached = c;
          line.push_back(d);
          list.erase(list.begin() + std::ptrdiff_t(i));
          continue;
        }
        const Cluster& A = S.boxWidth() > T.boxWidth() ? S : T;
        const Cluster& B = &A == &T ? S : T;
        const int gap = std::max(0, A.x1 >= B.x1 ? A.x1 - B.x2 : B.x1 - A.x2);
        if (gap > 4 * A.boxWidth()) {
          ++i;
          continue;
        }
        const float score =
            (float(bottom - top + 1) / float(hi - lo + 1)) * (1.0f / float(gap + 1));
        if (!found || score > bestScore) {
          found = true;
          bestScore = score;
          bestIndex = i;
        }
        ++i;
      }
      if (!found)
        break;
      c = list[bestIndex];
      list.erase(list.begin() + std::ptrdiff_t(bestIndex));
      line.push_back(c);
      ++links;
    }
    if (links >= 3)
      baselines.push_back(std::move(line));
  }

  // Votes: tops and bottoms of the characters of a line gather at the two
  // quartiles of its height span (ascenders and descenders spoil one side),
  // marks sit above the line in upright text.
  int up = 0, down = 0;
  std::vector<float> slopes;
  for (const ClusterList& line : baselines) {
    std::vector<std::pair<int, int>> points;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const Cluster& c = *line[i];
      const Cluster& d = *line[i + 1];
      if (c.attached || d.attached)
        continue;
      const int wc = c.boxWidth(), wd = d.boxWidth();
      const int dx = (d.x1 + wd / 2) - (c.x1 + wc / 2), dy = d.y2 - c.y2;
      const float angle = std::atan(float(dy) / (dx == 0 ? 1e-7f : float(dx)));
      if (std::abs(dx) <= 3 * std::min(wc, wd) && std::fabs(angle) <= 0.17453292519943295f) {
        points.emplace_back(c.x1 + wc / 2, c.y2);
        points.emplace_back(d.x1 + wd / 2, d.y2);
      }
    }
    // Mean direction from each point to the one five further (the next
    // one near the end). Neighbouring pairs share a point, so a step to the
    // next point may go nowhere; it has no direction and is left out
    // rather than counted as level, which would pull every skew toward 0.
    double sum = 0;
    int terms = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const size_t j = i + 5 < points.size() ? i + 5 : i + 1;
      const int ddx = points[j].first - points[i].first;
      const int ddy = points[j].second - points[i].second;
      if (ddx == 0 && ddy == 0)
        continue;
      sum += std::atan(float(ddy) / (ddx == 0 ? 1e-7f : float(ddx)));
      ++terms;
    }
    const double lineAngle = terms > 0 ? sum / terms : 0;
    if (terms > 0)
      slopes.push_back(float(lineAngle * 180 / M_PI));

    // Tops and bottoms as seen along the line: on a skewed page a long
    // line climbs or falls by more than its height, which would smear the
    // edge histogram; each box is levelled by the line's own slope first.
    const double rise = std::tan(lineAngle);
    const int x0 = line.front()->x1 + line.front()->boxWidth() / 2;
    auto lift = [&](const Cluster& c) {
      return int(std::lround(rise * (c.x1 + c.boxWidth() / 2 - x0)));
    };
    int lowest = 0;
    bool first = true;
    for (const Cluster* c : line)
      if (first || c->y1 - lift(*c) < lowest) {
        lowest = c->y1 - lift(*c);
        first = false;
      }
    const int base = line.front()->y1;  // keeps the levelled values positive
    auto levelled = [&](const Cluster& c, int y) { return y - lift(c) - lowest + base; };
    std::vector<int> hist;
    for (const Cluster* c : line) {
      if (c->attached)
        continue;
      const int y1 = levelled(*c, c->y1), y2 = levelled(*c, c->y2);
      if (hist.size() < size_t(y2) + 1)
        hist.resize(size_t(y2) + 1, 0);
      ++hist[size_t(y1 & ~1)];
      ++hist[size_t(y2 & ~1)];
    }
    if (hist.empty())
      continue;
    const int n = int(hist.size());
    int f = 0;
    while (f < n && hist[size_t(f)] == 0)
      ++f;
    const int span = n + 1 - f;
    const float u = span / 7.0f;
    const float q1 = 0.25f * span + f, q3 = 0.75f * span + f;
    const int N = int(line.size());
    const int s1 = binSum(hist, int(q1 - u / 2), q1 + u);
    const int s3 = binSum(hist, int(q3 - u / 2), q3 + u);
    if (s1 * 100 / N > 80 || s3 * 100 / N > 80) {
      if (s1 < s3)
        ++up;
      else
        ++down;
    } else {
      const int sTop = binSum(hist, f, f + u);
      const int sBottom = binSum(hist, int(n - u), n);
      if (sTop * 100 / N > 80 || sBottom * 100 / N > 80) {
        if (sBottom * 0.66 > sTop)
          ++up;
        else if (sTop * 0.66 > sBottom)
          ++down;
      }
    }
    int upper = 0, lower = 0;
    for (const Cluster* c : line)
      if (c->attached) {
        if ((levelled(*c, c->y1) + levelled(*c, c->y2)) / 2 - f < span / 2)
          ++upper;
        else
          ++lower;
      }
    if (upper > 2 * lower)
      ++up;
    else if (lower > 2 * upper)
      ++down;
  }

  int result = 0;
  bool reportSkew = true;
  if (down != 0 && down * 0.66 > up) {
    result = 180;
  } else if (up > 8 && up * 0.5 > down) {
    result = 0;
  } else if (up + down <= 5 || up == down) {
    result = 0;
  } else {
    // Undecided: more ink on the right half means the lines end, rather
    // than start, at the left margin.
    int64_t left = 0, right = 0;
    for (const ClusterList& line : baselines)
      for (const Cluster* c : line)
        for (const auto& p : c->pixels)
          (p.first < w / 2 ? left : right)++;
    if (right != 0 && right * 0.75 > left) {
      result = 180;
      reportSkew = false;
    }
  }
  if (reportSkew && skew && slopes.size() >= 4) {
    std::sort(slopes.begin(), slopes.end());
    *skew = -slopes[slopes.size() / 2];
  }
  return result;
}

}  // namespace

int autoRotate(Image& image, float* skew) {
  if (!loadPixels(image))
    return 0;
  return detect(image, skew, false, std::make_unique<Image>(image));
}

}  // namespace lumbo::analysis
