#include "bardecode/BarcodeIterator.hh"

#include <algorithm>
#include <cmath>

#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

// A quiet zone is a space wider than this, at least kQuietRatio times as
// wide as the bar after it, with enough tokens after it for the shortest
// code.
constexpr unsigned kQuietMinWidth = 6;
constexpr unsigned kQuietRatio = 3;
constexpr long kMinTokens = 24;

// The bundles beside a reading's own are this many lines away from it, and
// at most this many lines thick.
constexpr int kBesideGap = 1;
constexpr int kBesideLines = 8;

// Mean luminance (0..255) at `along` of the lines across .. across +
// lines - 1 that lie in the image; -1 when none does.
template <bool vertical>
int bundleLuminance(const Image& image, const Image::const_iterator& origin, int across, int lines,
                    int along) {
  const int extent = vertical ? image.width : image.height;
  const int first = std::max(across, 0), last = std::min(across + lines, extent);
  if (first >= last)
    return -1;
  long sum = 0;
  for (int line = first; line < last; ++line) {
    Image::const_iterator it = vertical ? origin.at(line, along) : origin.at(along, line);
    sum += (*it).luminance();
  }
  const bool sixteenBit = image.bps == 16;
  return int(sum / (last - first) / (sixteenBit ? 257 : 1));
}

}  // namespace

template <bool vertical>
BarcodeIterator<vertical>::BarcodeIterator(const Image* image, int concurrentLines, int lineSkip,
                                           unsigned typeMask, unsigned directions)
    : image_(image),
      concurrentLines_(concurrentLines),
      tokenizer_(image, concurrentLines, lineSkip),
      typeMask_(typeMask),
      directions_(directions),
      token_(tokens_.end()) {
  next();
}

template <bool vertical>
scanner_result_t BarcodeIterator<vertical>::tryScanners(token_iterator& at, int startX,
                                                        int startY) const {
  const token_iterator end = tokens_.end();
  const unsigned quiet = at->second;
  const bool fwd = directions_ & forward, rev = directions_ & reverse;
  scanner_result_t result;
  auto attempt = [&](bool wanted, auto&& scanner) {
    if (result || !wanted)
      return;
    token_iterator it = at;
    result = scanner(it);
    if (result)
      at = it;
  };
  const code39_t& c39 = code39_t::instance();
  const code25i_t& c25 = code25i_t::instance();
  const code128_t& c128 = code128_t::instance();
  attempt(fwd && (typeMask_ & code39),
          [&](token_iterator& it) { return c39.scan(it, end, startX, startY, quiet); });
  attempt(rev && (typeMask_ & code39),
          [&](token_iterator& it) { return c39.reverse_scan(it, end, startX, startY, quiet); });
  attempt(fwd && (typeMask_ & code25i),
          [&](token_iterator& it) { return c25.scan(it, end, startX, startY, quiet); });
  attempt(rev && (typeMask_ & code25i),
          [&](token_iterator& it) { return c25.reverse_scan(it, end, startX, startY, quiet); });
  attempt(fwd && (typeMask_ & code128),
          [&](token_iterator& it) { return c128.scan(it, end, startX, startY, quiet); });
  attempt(rev && (typeMask_ & code128),
          [&](token_iterator& it) { return c128.reverse_scan(it, end, startX, startY, quiet); });
  // EAN's narrow modules want the edges to a fraction of a pixel.
  const edge_t* ends = tokenizer_.ends().data() + (at - tokens_.begin());
  attempt((fwd || rev) && (typeMask_ & (ean8 | ean13 | upca)), [&](token_iterator& it) {
    return ean_t::instance().scan(it, end, startX, startY, quiet, directions_, ends);
  });
  return result;
}

// A line that runs out through the top or the bottom of a turned code's
// bars goes on into white: the last bars it crossed can pass for a stop and
// what follows for a quiet zone (and likewise at the start). A bundle a few
// lines further in still crosses bars there. So the quiet zones must also
// be light on the bundles just above and below the reading's own, except
// for a margin next to the code that a turn of up to about 30 degrees
// moves its edge by.
template <bool vertical>
bool BarcodeIterator<vertical>::quietBesideTheLine(const Placement& code, unsigned leading,
                                                   unsigned trailing) const {
  const Image& image = *image_;
  const Image::const_iterator origin = image.begin();
  const int length = vertical ? image.height : image.width;
  const int lines = std::min(concurrentLines_, vertical ? image.width : image.height);
  // Dark is below the middle between the code's bars and spaces.
  int darkest = 255, lightest = 0;
  for (int along = std::max(code.start, 0); along < std::min(code.end, length); ++along) {
    const int value = bundleLuminance<vertical>(image, origin, code.across, lines, along);
    darkest = std::min(darkest, value);
    lightest = std::max(lightest, value);
  }
  const int dark = (darkest + lightest) / 2;
  const int thickness = std::min(lines, kBesideLines);
  const int margin = 2 + (3 * (thickness + kBesideGap) + 4) / 5;
  // Far enough for a few modules of bars, not so far as to reach other
  // marks on the page.
  const int reach = margin + (code.end - code.start) / 8;
  const int beside[2] = {code.across - kBesideGap - thickness, code.across + lines + kBesideGap};
  auto light = [&](int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, length);
    for (int across : beside)
      for (int along = from; along < to; ++along) {
        const int value = bundleLuminance<vertical>(image, origin, across, thickness, along);
        if (value >= 0 && value < dark)
          return false;
      }
    return true;
  };
  const int before = int(std::min<unsigned>(leading, unsigned(reach)));
  const int after = int(std::min<unsigned>(trailing, unsigned(reach)));
  return light(code.start - before, code.start - margin) &&
         light(code.end + margin, code.end + after);
}

template <bool vertical>
void BarcodeIterator<vertical>::next() {
  int& along = vertical ? y_ : x_;
  for (;;) {
    if (token_ == tokens_.end()) {
      if (tokenizer_.end()) {
        atEnd_ = true;
        return;
      }
      const PixelIterator<vertical>& bundle = tokenizer_.pixels();
      x_ = vertical ? bundle.get_x() : 0;
      y_ = vertical ? 0 : bundle.get_y();
      tokenizer_.next(tokens_);
      token_ = tokens_.begin();
      continue;
    }
    // A wide space followed by a bar.
    const token_iterator lineEnd = tokens_.end();
    while (token_ + 1 != lineEnd &&
           !(!token_->first && token_->second > kQuietMinWidth && (token_ + 1)->first)) {
      along += int(token_->second);
      ++token_;
    }
    if (token_ + 1 == lineEnd || lineEnd - token_ < kMinTokens) {
      token_ = lineEnd;
      continue;
    }
    if (token_->second < kQuietRatio * (token_ + 1)->second) {
      along += int(token_->second);
      ++token_;
      continue;
    }
    const unsigned quiet = token_->second;
    const int startX = vertical ? x_ : x_ + int(quiet);
    const int startY = vertical ? y_ + int(quiet) : y_;
    token_iterator stop = token_;
    scanner_result_t result = tryScanners(stop, startX, startY);
    if (result) {
      const edge_vector& ends = tokenizer_.ends();
      Placement placed;
      placed.across = vertical ? x_ : y_;
      placed.start = int(std::lround(ends[size_t(token_ - tokens_.begin())].at));
      placed.end = int(std::lround(ends[size_t(stop - tokens_.begin())].at));
      const int last = along + int(width_between(token_, stop));
      const token_iterator after = stop + 1;
      const unsigned trailing = after != lineEnd && !after->first ? after->second : 0;
      if (quietBesideTheLine(placed, quiet, trailing)) {
        current_ = std::move(result);
        placement_ = placed;
        along = last;
        token_ = stop;
        return;
      }
    }
    along += int(quiet);
    ++token_;
  }
}

template class BarcodeIterator<false>;
template class BarcodeIterator<true>;

}  // namespace lumbo::BarDecode
