// Turns one scan line of a bundle into runs: dark runs (bars) and light
// runs (spaces) with their widths in pixels. Edges are the strongest local
// luminance changes against a threshold that adapts to nearby contrast, so
// faint noise next to a sharp edge is not taken for another edge.
#pragma once

#include <utility>
#include <vector>

#include "bardecode/PixelIterator.hh"

namespace lumbo::BarDecode {

// first: true for a bar, false for a space; second: width in pixels.
using token_t = std::pair<bool, unsigned int>;
using token_vector = std::vector<token_t>;

// Where a token ends along its line, to a fraction of a pixel; `resolved`
// when the luminance there crosses the middle between the darkest and
// lightest levels nearby. An element too narrow for its blur never gets
// there: its edges stay where the luminance changes fastest, about half a
// blur outward, and its width says little.
struct edge_t {
  double at;
  bool resolved;
};
using edge_vector = std::vector<edge_t>;

template <bool vertical>
class Tokenizer {
 public:
  // The image must outlive the tokenizer. Throws std::invalid_argument for
  // a line count or skip below 1.
  Tokenizer(const Image* image, int concurrentLines, int lineSkip)
      : image_(image), pixels_(image, concurrentLines, lineSkip) {}

  // Reads the next whole line of the bundle into `tokens` (cleared first),
  // first run first; their widths add up to at most the line length - 1.
  // Nothing once the bundle is at its end.
  void next(token_vector& tokens);

  bool end() const { return pixels_.end(); }
  const PixelIterator<vertical>& pixels() const { return pixels_; }
  // Where each token of the last line ends along it, to a fraction of a
  // pixel. The token widths drop the fractions of their edges, so their
  // sums drift short over a long line, and they put the edges of blurred
  // narrow elements where the luminance changes fastest, which is outward.
  const edge_vector& ends() const { return ends_; }

 private:
  const Image* image_;
  PixelIterator<vertical> pixels_;
  // Scratch for one line, kept to avoid an allocation per line.
  std::vector<int> differences_;
  std::vector<int> smoothed_;
  std::vector<int> thresholds_;
  edge_vector ends_;
};

// The edge detection and run repair on one line's luminance differences
// d[i] = p(i + 1) - p(i), apart from the pixel reading: kept separate so
// that it can be checked and fuzzed on its own. With `ends`, where each
// token ends goes there too: the point between its last pixel and the next
// where the luminance crosses the middle between the darkest and lightest
// levels nearby (pixel i spans [i, i + 1)).
void tokenizeDifferences(const std::vector<int>& differences, std::vector<int>& smoothed,
                         std::vector<int>& thresholds, token_vector& tokens,
                         edge_vector* ends = nullptr);

}  // namespace lumbo::BarDecode
