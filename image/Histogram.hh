// Per-channel histograms and level stretching.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Image.hh"

namespace lumbo {

// One table of `bins` counts per sample of the image (r, g, b, a order; one
// for gray). Level v of a channel whose white is W goes to bin
// (bins - 1) * v / W. Gray and packed images count their level into every
// table. Empty for fewer than one bin, more than kMaxHistogramBins or a
// layout without a pixel walk.
std::vector<std::vector<uint32_t>> histogram(Image& image, int bins);
// One bin per level of the deepest samples; more would only cost memory.
constexpr int kMaxHistogramBins = 65536;

// Stretches every channel (alpha too) so that `low` maps to 0 and `high` to
// white; 0 for either asks for the level derived from the 256-bin histogram
// (0.5% of the pixels below low, 1% above high). When the two levels are
// equal there is nothing to stretch and the image is left as it is.
void normalize(Image& image, uint8_t low, uint8_t high);

// The same with levels derived for each channel on its own.
void normalizeChannels(Image& image, uint8_t low, uint8_t high);

}  // namespace lumbo
