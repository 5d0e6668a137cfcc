#include "bardecode/BarcodeIterator.hh"

#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

// A quiet zone is a space wider than this, at least kQuietRatio times as
// wide as the bar after it, with enough tokens after it for the shortest
// code.
constexpr unsigned kQuietMinWidth = 6;
constexpr unsigned kQuietRatio = 3;
constexpr long kMinTokens = 24;

}  // namespace

template <bool vertical>
BarcodeIterator<vertical>::BarcodeIterator(const Image* image, int concurrentLines, int lineSkip,
                                           unsigned typeMask, unsigned directions)
    : tokenizer_(image, concurrentLines, lineSkip),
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
  attempt((fwd || rev) && (typeMask_ & (ean8 | ean13 | upca)), [&](token_iterator& it) {
    return ean_t::instance().scan(it, end, startX, startY, quiet, directions_);
  });
  return result;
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
      current_ = std::move(result);
      along += int(width_between(token_, stop));
      token_ = stop;
      return;
    }
    along += int(quiet);
    ++token_;
  }
}

template class BarcodeIterator<false>;
template class BarcodeIterator<true>;

}  // namespace lumbo::BarDecode
