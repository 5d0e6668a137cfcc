#include "analysis/AutoRotate.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "analysis/Cluster.hh"
#include "analysis/EdgeBinarise.hh"
#include "analysis/PageClass.hh"
#include "image/ColorOps.hh"
#include "image/Colorspace.hh"
#include "image/Flip.hh"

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

// The character-sized black clusters of a binarised working copy, sorted
// by their top edge.
struct Characters {
  std::vector<std::unique_ptr<Cluster>> owned;
  ClusterList byTop;
};

Characters findCharacters(const Image& work, const CharacterScale& scale) {
  const int w = work.width, h = work.height;
  const uint8_t* gray = work.pixelData();
  const int stride = int(work.stride());
  Characters found;
  forEachBlackCluster(gray, stride, w, h, [&](std::unique_ptr<Cluster> c) {
    const int cw = c->boxWidth(), ch = c->boxHeight();
    if (cw > scale.maxSize || ch > scale.maxSize || c->pixels.size() < scale.minPixels)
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
    found.byTop.push_back(c.get());
    found.owned.push_back(std::move(c));
  });
  std::stable_sort(found.byTop.begin(), found.byTop.end(),
                   [](const Cluster* a, const Cluster* b) { return a->y1 < b->y1; });
  return found;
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

// Chains of neighbours of matching height, left to right, with their dots
// and accents attached; chains of fewer than 3 links are dropped.
std::vector<ClusterList> chainLines(const ClusterList& clusters, int maxSize) {
  std::vector<ClusterList> lines;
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
        // The next letter shares at least half the height of the smaller
        // of the two: a letter of the next line that only touches the band
        // (at the end of a skewed line) would join two lines into one.
        if (2 * (bottom - top + 1) < S.boxHeight()) {
          ++i;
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
      lines.push_back(std::move(line));
  }
  return lines;
}

// The level most values lie within `tolerance` of, and how many do.
int densestLevel(const std::vector<int>& values, int tolerance, int& count) {
  int best = values.front();
  count = 0;
  for (int a : values) {
    int k = 0;
    for (int b : values)
      k += std::abs(a - b) <= tolerance;
    if (k > count) {
      count = k;
      best = a;
    }
  }
  return best;
}

// A chained line seen along its own slope ("levelled": each letter's rows
// shifted by the line's rise at its centre) when it looks like a line of
// text: at least half its letters share a top or a bottom level, and the
// band between the two densest levels (the x-height of Latin text) holds
// most of a letter's height, which rules out rows of specks and patterns of
// equal shapes.
struct TextLine {
  double angle = 0;  // radians, positive when the line falls to the right
  double rise = 0;   // tan(angle): rows per column
  int x0 = 0, xMin = 0, xMax = 0;
  int coreTop = 0, coreBottom = 0, tolerance = 0;
  int letters = 0;
  // Letters on the densest bottom and top levels: upright Latin text sits
  // on its baseline, while its tops part into x-height and ascenders.
  int alignedBottoms = 0, alignedTops = 0;
  // Letters reaching clearly above and below the band.
  int ascenders = 0, descenders = 0;
  // Small letters on the baseline (full stops, commas) and hanging from
  // the top of the band, where an upside-down line has its stops.
  int dotsOnBase = 0, dotsHanging = 0;

  int levelled(const Cluster& c, int y) const {
    return y - int(std::lround(rise * (c.x1 + c.boxWidth() / 2 - x0)));
  }
  int core() const { return coreBottom - coreTop; }
};

double centreX(const Cluster& c) {
  return c.x1 + c.boxWidth() / 2.0;
}

// A first slope of a line: the median of the slopes between each letter and
// the one half a line further along the chain (which may run either way),
// of their bottoms and of their tops, so that neither descenders nor
// ascenders tilt it.
double medianSlope(const ClusterList& letters) {
  const size_t n = letters.size(), half = n / 2;
  std::vector<double> slopes;
  for (size_t i = 0; i + half < n; ++i) {
    const Cluster& a = *letters[i];
    const Cluster& b = *letters[i + half];
    const double dx = centreX(b) - centreX(a);
    if (dx == 0)
      continue;
    slopes.push_back((b.y2 - a.y2) / dx);
    slopes.push_back((b.y1 - a.y1) / dx);
  }
  if (slopes.empty())
    return 0;
  std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
  return slopes[slopes.size() / 2];
}

// The slope of the line's two edges fitted together (least squares, one
// slope, an intercept each) through the bottoms on its densest bottom level
// and the tops on its densest top level: every letter on them counts.
double edgeSlope(const ClusterList& letters, const TextLine& text, double fallback) {
  double sxy = 0, sxx = 0;
  for (int edge = 0; edge < 2; ++edge) {
    std::vector<std::pair<double, double>> points;
    for (const Cluster* c : letters) {
      const bool onLevel =
          edge == 0 ? std::abs(text.levelled(*c, c->y2) - text.coreBottom) <= text.tolerance
                    : std::abs(text.levelled(*c, c->y1) - text.coreTop) <= text.tolerance;
      if (onLevel)
        points.emplace_back(centreX(*c), edge == 0 ? c->y2 : c->y1);
    }
    if (points.size() < 2)
      continue;
    double mx = 0, my = 0;
    for (const auto& p : points) {
      mx += p.first;
      my += p.second;
    }
    mx /= double(points.size());
    my /= double(points.size());
    for (const auto& p : points) {
      sxy += (p.first - mx) * (p.second - my);
      sxx += (p.first - mx) * (p.first - mx);
    }
  }
  return sxx > 0 ? sxy / sxx : fallback;
}

// The densest top and bottom levels of the letters levelled along `rise`.
void findLevels(const ClusterList& letters, double rise, TextLine& text) {
  text.rise = rise;
  std::vector<int> tops, bottoms;
  for (const Cluster* c : letters) {
    tops.push_back(text.levelled(*c, c->y1));
    bottoms.push_back(text.levelled(*c, c->y2));
  }
  text.coreTop = densestLevel(tops, text.tolerance, text.alignedTops);
  text.coreBottom = densestLevel(bottoms, text.tolerance, text.alignedBottoms);
}

bool readTextLine(const ClusterList& line, int minHeight, TextLine& text) {
  ClusterList letters;
  for (Cluster* c : line)
    if (!c->attached)
      letters.push_back(c);
  const int n = int(letters.size());
  if (n < 4)
    return false;
  std::vector<int> heights;
  text.x0 = int(centreX(*letters.front()));
  text.xMin = letters.front()->x1;
  text.xMax = letters.front()->x2;
  for (const Cluster* c : letters) {
    heights.push_back(c->boxHeight());
    text.xMin = std::min(text.xMin, c->x1);
    text.xMax = std::max(text.xMax, c->x2);
  }
  std::nth_element(heights.begin(), heights.begin() + n / 2, heights.end());
  const int height = heights[size_t(n / 2)];
  if (height < minHeight)
    return false;
  // One pixel of binarisation jitter, more on large type.
  text.tolerance = std::max(1, int(std::lround(0.07 * height)));
  // Levelled by a first slope, then by the slope of the letters found on
  // the two levels, which holds to a pixel over the whole line.
  findLevels(letters, medianSlope(letters), text);
  findLevels(letters, edgeSlope(letters, text, text.rise), text);
  text.angle = std::atan(text.rise);
  const int top = text.coreTop, bottom = text.coreBottom;
  if (2 * std::max(text.alignedTops, text.alignedBottoms) < n ||
      (bottom - top + 1) * 10 < 6 * height)
    return false;
  text.letters = n;
  const int core = bottom - top;
  const double reach = std::max(2.0 * text.tolerance, 0.2 * core);
  for (const Cluster* c : letters) {
    const int t = text.levelled(*c, c->y1), b = text.levelled(*c, c->y2);
    text.ascenders += t < top - reach;
    text.descenders += b > bottom + reach;
    if (c->boxHeight() * 10 <= 4 * core && c->boxWidth() * 10 <= 6 * core) {
      if (std::abs(b - bottom) <= text.tolerance && t > top + core / 2)
        ++text.dotsOnBase;
      else if (std::abs(t - top) <= text.tolerance && b < bottom - core / 2)
        ++text.dotsHanging;
    }
  }
  return true;
}

// What the text lines of a page say in one orientation of the working copy.
struct Evidence {
  int clusters = 0;
  int characters = 0;  // the letters of the text lines
  bool linesRunDownward = false;
  // Lines whose bottoms align better than their tops, and the reverse.
  int linesOnBaseline = 0, linesHanging = 0;
  int ascenders = 0, descenders = 0;
  // Small marks where upright Latin text has them (dots and accents above
  // the letters, stops on the baseline) and where they are upside down.
  int marksUpright = 0, marksInverted = 0;
  std::vector<float> slopes;  // degrees, one per text line
};

// Small clusters that are no letter of a text line (dots, accents, quotes),
// each counted above or below the text line whose band is nearest.
void countMarks(const ClusterList& clusters, const std::vector<TextLine>& lines,
                const std::unordered_set<const Cluster*>& letters, Evidence& evidence) {
  for (const Cluster* c : clusters) {
    if (letters.count(c))
      continue;
    const int cx = c->x1 + c->boxWidth() / 2;
    const TextLine* nearest = nullptr;
    int nearestDistance = 0;
    for (const TextLine& line : lines) {
      if (cx < line.xMin || cx > line.xMax || c->boxHeight() * 10 > 6 * line.core())
        continue;
      const int t = line.levelled(*c, c->y1), b = line.levelled(*c, c->y2);
      const int distance = b < line.coreTop      ? line.coreTop - b
                           : t > line.coreBottom ? t - line.coreBottom
                                                 : 0;
      if (!nearest || distance < nearestDistance) {
        nearest = &line;
        nearestDistance = distance;
      }
    }
    if (!nearest)
      continue;
    const TextLine& line = *nearest;
    const int t = line.levelled(*c, c->y1), b = line.levelled(*c, c->y2);
    if (b < line.coreTop - line.tolerance && t >= line.coreTop - line.core())
      ++evidence.marksUpright;
    else if (t > line.coreBottom + line.tolerance && b <= line.coreBottom + line.core())
      ++evidence.marksInverted;
  }
}

Evidence readPage(const Image& work, const CharacterScale& scale) {
  Characters characters = findCharacters(work, scale);
  Evidence evidence;
  evidence.clusters = int(characters.byTop.size());
  evidence.linesRunDownward = linesRunDownward(characters.byTop, scale.maxSize);
  std::vector<TextLine> lines;
  std::unordered_set<const Cluster*> letters;
  for (const ClusterList& line : chainLines(characters.byTop, scale.maxSize)) {
    TextLine text;
    if (!readTextLine(line, scale.minLineHeight, text))
      continue;
    evidence.characters += text.letters;
    if (text.alignedBottoms > text.alignedTops)
      ++evidence.linesOnBaseline;
    else if (text.alignedTops > text.alignedBottoms)
      ++evidence.linesHanging;
    evidence.ascenders += text.ascenders;
    evidence.descenders += text.descenders;
    evidence.marksUpright += text.dotsOnBase;
    evidence.marksInverted += text.dotsHanging;
    evidence.slopes.push_back(float(text.angle * 180 / M_PI));
    for (const Cluster* c : line)
      if (!c->attached)
        letters.insert(c);
    lines.push_back(text);
  }
  countMarks(characters.byTop, lines, letters, evidence);
  return evidence;
}

// How far a pair of counts leans toward the first: their difference in
// units of the spread that chance alone gives counts of that size, so that
// a few letters weigh little and a page of them much.
double lean(int upright, int inverted) {
  return (upright - inverted) / std::sqrt(upright + inverted + 1.0);
}

// Too little text to tell anything: fewer letters in text lines.
constexpr int kMinCharacters = 30;
// Lines and marks that voted at all, below which a page is not turned.
constexpr int kMinVotes = 4;
// A page is read upside down only when the three signs together lean that
// way by kTurnLean, and never when one sign leans the other way by
// kContraryLean or more (other scripts: pointed Hebrew has its vowel marks
// below the letters, but its lines sit on a baseline). A page read
// sideways must lean one way by kSideLean and more than half as decidedly
// as it reads unturned: letters of neighbouring lines side by side also
// chain into lines, weakly.
constexpr double kTurnLean = 1.5;
constexpr double kSideLean = 0.5;
constexpr double kContraryLean = 1.5;

// The summed lean toward upright, and whether no sign contradicts it.
struct Reading {
  double lean = 0;
  bool consistent = true;
  int votes = 0;
};

Reading weigh(const Evidence& e) {
  const double signs[] = {lean(e.linesOnBaseline, e.linesHanging), lean(e.ascenders, e.descenders),
                          lean(e.marksUpright, e.marksInverted)};
  Reading r;
  for (double s : signs)
    r.lean += s;
  for (double s : signs)
    if (s * r.lean < 0 && std::fabs(s) >= kContraryLean)
      r.consistent = false;
  r.votes = e.linesOnBaseline + e.linesHanging + e.marksUpright + e.marksInverted;
  return r;
}

// The median line slope, negated: the skew that straightening undoes.
void reportSkew(std::vector<float> slopes, float* skew) {
  if (!skew || slopes.size() < 4)
    return;
  std::sort(slopes.begin(), slopes.end());
  *skew = -slopes[slopes.size() / 2];
}

}  // namespace

// The working copy is read as it lies and, when its lines may run
// downward, turned by a quarter. Where the text is too sparse, or its signs
// are weak or contradict each other, the answer is 0: a page is never
// turned on a guess.
int autoRotate(Image& image, float* skew) {
  if (!loadPixels(image))
    return 0;
  Image work(image);
  prepareWorkingCopy(work);
  const CharacterScale scale(work.xres);
  const Evidence asItLies = readPage(work, scale);

  // Lines may run downward when the nearest neighbours of the characters
  // lie below them (as the columns of a monospaced page do, too), or when
  // three times as much text can be read sideways; the turned copy is read
  // only then.
  const Reading unturned = weigh(asItLies);
  if (asItLies.linesRunDownward || 3 * asItLies.characters <= asItLies.clusters) {
    rot90(work, 90);
    const Evidence turned = readPage(work, scale);
    const Reading sideways = weigh(turned);
    if ((asItLies.linesRunDownward || turned.characters >= 3 * asItLies.characters) &&
        turned.characters >= kMinCharacters && sideways.votes >= kMinVotes && sideways.consistent &&
        std::fabs(sideways.lean) >= kSideLean &&
        std::fabs(sideways.lean) > 0.5 * std::fabs(unturned.lean)) {
      reportSkew(turned.slopes, skew);
      return sideways.lean < 0 ? 270 : 90;
    }
  }
  if (asItLies.characters < kMinCharacters)
    return 0;
  reportSkew(asItLies.slopes, skew);
  if (unturned.lean <= -kTurnLean && unturned.consistent && unturned.votes >= kMinVotes)
    return 180;
  return 0;
}

}  // namespace lumbo::analysis
