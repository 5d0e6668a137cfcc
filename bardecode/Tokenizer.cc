#include "bardecode/Tokenizer.hh"

#include <algorithm>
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

// thr[i] = max(16, max over l of (|s[l]| / 2 - |i - l|)): half of every
// strong difference, falling off by one per pixel. Two sweeps give the
// same as spreading each peak on its own.
void localThresholds(const std::vector<int>& s, std::vector<int>& thr) {
  const size_t count = s.size();
  thr.resize(count);
  for (size_t i = 0; i < count; ++i) {
    thr[i] = std::abs(s[i]) / 2;
    if (i > 0)
      thr[i] = std::max(thr[i], thr[i - 1] - 1);
  }
  for (size_t i = count; i-- > 1;)
    thr[i - 1] = std::max(thr[i - 1], thr[i] - 1);
  for (int& t : thr)
    t = std::max(t, kMinThreshold);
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
void repairRuns(token_vector& tokens, std::vector<unsigned>* ends) {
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

}  // namespace

void tokenizeDifferences(const std::vector<int>& differences, std::vector<int>& s,
                         std::vector<int>& thr, token_vector& tokens, std::vector<unsigned>* ends) {
  tokens.clear();
  if (ends)
    ends->clear();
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
      ends->push_back(unsigned(l + 1));  // d[l] lies between pixels l and l + 1
    bar = u < 0;
    previousEdge = l;
    previousCorrection = correction;
  }
  tokens.emplace_back(bar, truncatedWidth(double(count - previousEdge) - previousCorrection));
  if (ends)
    ends->push_back(unsigned(count + 1));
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
