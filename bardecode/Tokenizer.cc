#include "bardecode/Tokenizer.hh"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumbo::BarDecode {

namespace {

// Smallest threshold an edge must reach: below it differences are noise.
constexpr int kMinThreshold = 16;

// Neighbours of the same sign reinforce a difference by two thirds of
// theirs; integer division truncates toward zero.
void smooth(const std::vector<int>& d, std::vector<int>& s) {
  const size_t count = d.size();
  s.resize(count);
  for (size_t i = 0; i < count; ++i) {
    int value = d[i];
    if (i > 0 && (long long)d[i - 1] * d[i] > 0)
      value += 2 * d[i - 1] / 3;
    if (i + 1 < count && (long long)d[i] * d[i + 1] > 0)
      value += 2 * d[i + 1] / 3;
    s[i] = value;
  }
}

// thr[i] = max(16, max over l of h[l] (1 - |i - l| / 4)), h[l] = |s[l]| / 2:
// half of every strong difference, falling off to nothing within four
// pixels. Noise right beside a sharp edge stays below it, while the weaker
// edges of narrow elements, which blur leaves shallow between wide ones,
// still count two pixels away.
void localThresholds(const std::vector<int>& s, std::vector<int>& thr) {
  constexpr int kFalloffPixels = 4;
  const size_t count = s.size();
  thr.assign(count, kMinThreshold);
  for (size_t l = 0; l < count; ++l) {
    const int half = std::abs(s[l]) / 2;
    for (size_t distance = 0; distance < kFalloffPixels; ++distance) {
      const int value = int(half * (1 - double(distance) / kFalloffPixels));
      if (value <= kMinThreshold)
        break;
      if (distance <= l)
        thr[l - distance] = std::max(thr[l - distance], value);
      if (l + distance < count)
        thr[l + distance] = std::max(thr[l + distance], value);
    }
  }
}

// A strict local extremum (the last of a plateau) reaching its threshold.
bool isEdge(const std::vector<int>& s, const std::vector<int>& thr, size_t l) {
  const int u = s[l];
  if (u == 0 || std::abs(u) < thr[l])
    return false;
  if (l + 1 < s.size() && !(u > 0 ? s[l + 1] < u : s[l + 1] > u))
    return false;
  if (l > 0 && !(u > 0 ? s[l - 1] <= u : s[l - 1] >= u))
    return false;
  return true;
}

bool nearlyEqual(int a, int b) {
  return std::abs(a - b) <= 2;
}

unsigned truncatedWidth(double width) {
  return width > 0 ? unsigned(width) : 0u;
}

// Consecutive edges of the same sign leave neighbouring runs of one colour:
// two become one; of three the middle one is taken as the missed opposite.
void repairRuns(token_vector& tokens, edge_vector* ends) {
  size_t i = 0;
  while (i < tokens.size()) {
    size_t j = i + 1;
    while (j < tokens.size() && tokens[j].first == tokens[i].first)
      ++j;
    if (j == i + 2) {
      tokens[i].second += tokens[i + 1].second;
      tokens.erase(tokens.begin() + std::ptrdiff_t(i) + 1);
      if (ends)
        ends->erase(ends->begin() + std::ptrdiff_t(i));
      i += 1;
    } else if (j == i + 3) {
      tokens[i + 1].first = !tokens[i + 1].first;
      i = j;
    } else {
      i += 1;
    }
  }
}

// Where the profile crosses the middle between the darkest and lightest
// levels near the edge found at difference l (between pixels l and l + 1),
// interpolated between pixel centres; pixel i spans [i, i + 1). Against the
// full contrast of the wide elements nearby, a narrow bar that blur keeps
// from reaching black still has its edges about where they were printed;
// the strongest difference places them outward. Without a crossing close
// by the edge stays at l + 1.
edge_t subpixelEdge(const std::vector<int>& profile, size_t l, bool rising) {
  constexpr size_t kLevelReach = 16, kCrossingReach = 2;
  const size_t n = profile.size();
  const size_t from = l > kLevelReach ? l - kLevelReach : 0;
  const size_t to = std::min(n, l + kLevelReach + 2);
  const auto [lo, hi] = std::minmax_element(profile.begin() + std::ptrdiff_t(from),
                                            profile.begin() + std::ptrdiff_t(to));
  const double middle = (double(*lo) + double(*hi)) / 2;
  edge_t best{double(l + 1), false};
  double bestDistance = 1e9;
  const size_t first = l > kCrossingReach ? l - kCrossingReach : 0;
  for (size_t i = first; i <= l + kCrossingReach && i + 1 < n; ++i) {
    const double a = profile[i], b = profile[i + 1];
    if (rising ? !(a <= middle && b > middle) : !(a >= middle && b < middle))
      continue;
    const double crossing = double(i) + 0.5 + (middle - a) / (b - a);
    const double distance = std::fabs(crossing - double(l + 1));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = {crossing, true};
    }
  }
  return best;
}

}  // namespace

void tokenizeDifferences(const std::vector<int>& differences, std::vector<int>& s,
                         std::vector<int>& thr, token_vector& tokens, edge_vector* ends) {
  tokens.clear();
  std::vector<int> profile;
  if (ends) {
    ends->clear();
    // The profile itself, up to its unknown first value.
    profile.resize(differences.size() + 1);
    profile[0] = 0;
    for (size_t i = 0; i < differences.size(); ++i)
      profile[i + 1] = profile[i] + differences[i];
  }
  smooth(differences, s);
  localThresholds(s, thr);
  const size_t count = s.size();
  bool decided = false;
  bool bar = false;  // colour of the run before the next edge
  size_t previousEdge = 0;
  double previousCorrection = 0;
  for (size_t l = 0; l < count; ++l) {
    if (!isEdge(s, thr, l))
      continue;
    const int u = s[l];
    if (!decided) {
      bar = u > 0;  // rising from dark to light ends a bar
      decided = true;
    }
    // A flat-topped extremum puts the edge half a pixel toward its equal
    // neighbour.
    double correction = 0;
    if (l > 0 && nearlyEqual(s[l - 1], u))
      correction -= 0.5;
    if (l + 1 < count && nearlyEqual(s[l + 1], u))
      correction += 0.5;
    tokens.emplace_back(bar,
                        truncatedWidth(double(l - previousEdge) - previousCorrection + correction));
    if (ends)
      ends->push_back(subpixelEdge(profile, l, u > 0));
    bar = u < 0;
    previousEdge = l;
    previousCorrection = correction;
  }
  tokens.emplace_back(bar, truncatedWidth(double(count - previousEdge) - previousCorrection));
  if (ends)
    ends->push_back({double(count + 1), true});  // the end of the line
  repairRuns(tokens, ends);
}

template <bool vertical>
void Tokenizer<vertical>::next(token_vector& tokens) {
  tokens.clear();
  ends_.clear();
  if (pixels_.end())
    return;
  const int n = pixels_.lineLength();
  differences_.resize(size_t(n - 1));
  int previous = *pixels_;
  ++pixels_;
  for (int i = 1; i < n; ++i) {
    const int p = *pixels_;
    differences_[size_t(i - 1)] = p - previous;
    previous = p;
    ++pixels_;
  }
  tokenizeDifferences(differences_, smoothed_, thresholds_, tokens, &ends_);
}

template class Tokenizer<false>;
template class Tokenizer<true>;

}  // namespace lumbo::BarDecode
