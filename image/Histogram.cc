/*
 * Counts how often sample levels occur and uses the counts to spread an image's levels over the
 * full range. The public functions hand the image to dispatchByPixelType, which runs the functor
 * for its pixel type. Both normalising functors take a 256-bin histogram, so low and high stay on
 * a 0 to 255 scale whatever the sample depth. stretchFor converts them to the image's own scale,
 * and applyStretch rewrites the samples through lookup tables.
 */
#include "image/Histogram.hh"

#include <algorithm>
#include <type_traits>

#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"

namespace lumbo {

namespace {

using Histogram = std::vector<std::vector<uint32_t>>;

template <typename T>
struct histogram_template {
  Histogram operator()(Image& image, int bins) {
    if (bins < 1 || !image.pixelData())
      return Histogram();
    using Traits = PixelTraits<T>;
    Histogram result(image.spp, std::vector<uint32_t>(size_t(bins), 0));
    // Channels the table has room for (a gray walk over a multi-sample image
    // still counts into every table).
    const int channels = std::min<int>(Traits::channels, image.spp);
    const int64_t W = Traits::white, last = bins - 1;
    // The bin of every level, computed once: a division per sample is the
    // bulk of the work otherwise.
    std::vector<uint32_t> binTable(size_t(W) + 1);
    for (int64_t v = 0; v <= W; ++v) {
      // The division rounds down, so with two or more bins only white reaches the last one: for 4
      // bins and white 255, level 254 gives 3 * 254 / 255 = 2.
      const int64_t bin = last * v / W;
      binTable[size_t(v)] = uint32_t(bin < 0 ? 0 : bin > last ? last : bin);
    }
    auto binOf = [&](int64_t v) { return binTable[size_t(v)]; };
    if constexpr (std::is_same<T, gray_iterator>::value) {
      if (image.spp == 1) {
        // Plain bytes, counted level by level in four tables in turn, so
        // that runs of one level do not wait on the same counter.
        std::vector<uint32_t> counts(4 * 256);
        const uint8_t* data = image.pixelData();
        const size_t stride = image.stride(), width = size_t(image.width);
        for (int y = 0; y < image.height; ++y) {
          const uint8_t* p = data + size_t(y) * stride;
          size_t x = 0;
          for (; x + 4 <= width; x += 4) {
            ++counts[p[x]];
            ++counts[256 + p[x + 1]];
            ++counts[512 + p[x + 2]];
            ++counts[768 + p[x + 3]];
          }
          // The up to three bytes left in a row go to the first table; the four are summed below.
          for (; x < width; ++x)
            ++counts[p[x]];
        }
        for (int v = 0; v < 256; ++v)
          result[0][binOf(v)] += counts[v] + counts[256 + v] + counts[512 + v] + counts[768 + v];
        return result;
      }
    }
    T it(image);
    for (int y = 0; y < image.height; ++y) {
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        const typename T::accumulator a = *it;
        if (Traits::channels == 1) {
          const size_t bin = binOf(getChannel(a, 0));
          for (auto& table : result)
            ++table[bin];
        } else {
          for (int k = 0; k < channels; ++k)
            ++result[k][binOf(getChannel(a, k))];
        }
      }
    }
    return result;
  }
};

// The level at which the running count from one end first exceeds `limit`;
// 0 when it never does.
int levelBeyond(const std::vector<uint64_t>& counts, uint64_t limit, bool fromTop) {
  uint64_t sum = 0;
  for (int j = 0; j < 256; ++j) {
    const int i = fromTop ? 255 - j : j;
    sum += counts[i];
    // Strictly greater: a limit of 5 is passed by the sixth pixel counted, a limit of 0 by the
    // first.
    if (sum > limit)
      return i;
  }
  return 0;
}

struct Stretch {
  bool valid = false;  // false: equal levels, nothing to stretch
  int64_t factor = 0;
  int64_t offset = 0;
};

template <typename T>
Stretch stretchFor(int low, int high) {
  Stretch s;
  const int64_t W = PixelTraits<T>::white;
  // With a small white this is 0 for unequal levels too: white 1, low 10 and high 240 give 230 /
  // 255 = 0.
  const int64_t span = (high - low) * W / 255;
  if (span == 0)
    return s;
  s.valid = true;
  // The 256 makes up for divisions that round down. White 255, low 50 and high 200 give span 150,
  // factor 65280 / 150 = 435 and offset -50, so level 200 becomes 435 * 150 / 255 = 255; a 255
  // here would end at 254. A high below low makes the factor negative and inverts the levels.
  s.factor = W * 256 / span;
  s.offset = -W * low / 255;
  return s;
}

template <typename T>
void applyStretch(Image& image, const Stretch* perChannel) {
  using Traits = PixelTraits<T>;
  // The stretch depends on the level alone: one table per channel.
  std::vector<int32_t> tables[4];
  for (int k = 0; k < Traits::channels; ++k) {
    const Stretch& s = perChannel[k];
    tables[k].resize(size_t(Traits::white) + 1);
    for (int64_t v = 0; v <= Traits::white; ++v) {
      // Levels outside low to high land below 0 or above white, hence the clamp. An invalid
      // stretch yields an identity table, which keeps that channel's values.
      const int64_t stretched = s.valid ? s.factor * (v + s.offset) / 255 : v;
      tables[k][size_t(v)] =
          int32_t(std::min<int64_t>(Traits::white, std::max<int64_t>(0, stretched)));
    }
  }
  T it(image);
  for (int y = 0; y < image.height; ++y) {
    it.at(0, y);
    for (int x = 0; x < image.width; ++x, ++it) {
      typename T::accumulator a = *it;
      for (int k = 0; k < Traits::channels; ++k)
        setChannel(a, k, tables[k][size_t(getChannel(a, k))]);
      it.set(a);
    }
  }
  image.markModified();
}

template <typename T>
struct normalize_template {
  void operator()(Image& image, uint8_t low, uint8_t high) {
    if (!image.pixelData())
      return;
    using Traits = PixelTraits<T>;
    const Histogram h = histogram_template<T>()(image, 256);
    const int channels = std::min<int>(Traits::channels, int(h.size()));
    if (channels < 1)
      return;
    std::vector<uint64_t> mean(256);
    for (int i = 0; i < 256; ++i) {
      uint64_t sum = 0;
      for (int k = 0; k < channels; ++k)
        sum += h[k][i];
      // Rounds down: a level found in only two samples of an RGB image counts as 0.
      mean[i] = sum / Traits::channels;
    }
    const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
    // Under 200 pixels the limit is 0, so the lowest level with a nonzero mean is taken.
    const int lo = low ? low : levelBeyond(mean, pixels / 200, false);
    const int hi = high ? high : levelBeyond(mean, pixels / 100, true);
    const Stretch s = stretchFor<T>(lo, hi);
    // Returning before applyStretch leaves the modified flag and the attached codec alone.
    if (!s.valid)
      return;  // one tone: nothing to stretch
    Stretch all[4] = {s, s, s, s};
    applyStretch<T>(image, all);
  }
};

template <typename T>
struct normalizeChannels_template {
  void operator()(Image& image, uint8_t low, uint8_t high) {
    if (!image.pixelData())
      return;
    using Traits = PixelTraits<T>;
    const Histogram h = histogram_template<T>()(image, 256);
    const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
    Stretch s[4];
    bool any = false;
    for (int k = 0; k < Traits::channels && k < int(h.size()); ++k) {
      const std::vector<uint64_t> counts(h[k].begin(), h[k].end());
      const int lo = low ? low : levelBeyond(counts, pixels / 200, false);
      const int hi = high ? high : levelBeyond(counts, pixels / 100, true);
      // With derived levels, a channel of one tone, such as a fully opaque alpha, gets an invalid
      // stretch and keeps its values while others change.
      s[k] = stretchFor<T>(lo, hi);
      any = any || s[k].valid;
    }
    if (any)
      applyStretch<T>(image, s);
  }
};

}  // namespace

std::vector<std::vector<uint32_t>> histogram(Image& image, int bins) {
  // Checked before the dispatch because the functor allocates this many counters for each sample
  // of a pixel.
  if (bins > kMaxHistogramBins)
    return {};
  return dispatchByPixelType<histogram_template>(image, bins);
}

void normalize(Image& image, uint8_t low, uint8_t high) {
  dispatchByPixelType<normalize_template>(image, low, high);
}

void normalizeChannels(Image& image, uint8_t low, uint8_t high) {
  dispatchByPixelType<normalizeChannels_template>(image, low, high);
}

}  // namespace lumbo
