/*
 * Decodes bits whose probabilities adapt through a state table, and builds JBIG2 integers from
 * such bits. The constructor loads the first bytes; decodeBit then splits the interval, updates
 * the caller's context and calls renormalise, which fetches input through byteIn when the shifted
 * bits run out. The code register is kept as two 16-bit halves. Position, register and interval
 * carry over between calls, so decisions must be requested in the order in which they were
 * encoded.
 */
#include "ArithmeticDecoder.hh"

#include <iterator>
#include <stdexcept>
#include <utility>

namespace lumbo::host {

namespace {

// Indexed by state. State 45 stays put after an MPS, and state 46 leads to itself either way, so
// it never adapts.
constexpr ArithmeticDecoder::Estimate kEstimates[ArithmeticDecoder::kStateCount] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

}  // namespace

const ArithmeticDecoder::Estimate& ArithmeticDecoder::estimate(int state) {
  return kEstimates[state];
}

ArithmeticDecoder::ArithmeticDecoder(std::string data) : data_(std::move(data)) {
  high_ = data_.empty() ? 0 : uint8_t(data_[0]);
  low_ = 0;
  byteIn();
  // Shifts the joined register left by 7: the top 7 bits of the low half move into the high half.
  high_ = ((high_ << 7) | (low_ >> 9)) & 0xFFFF;
  low_ = (low_ << 7) & 0xFFFF;
  bitsLeft_ -= 7;
  interval_ = 0x8000;
}

void ArithmeticDecoder::byteIn() {
  const size_t size = data_.size();
  auto byteAt = [this](size_t i) { return uint32_t(uint8_t(data_[i])); };
  if (position_ < size && byteAt(position_) == 0xFF) {
    // After 0xFF, a byte below 0x90 carries 7 new bits, hence the shift by 9. Its top bit may
    // overflow the low half: 0x8F << 9 is 0x11E00, and the 1 is added to high_ below.
    if (position_ + 1 < size && byteAt(position_ + 1) < 0x90) {
      ++position_;
      low_ += byteAt(position_) << 9;
      bitsLeft_ = 7;
    } else {
      // A marker, or 0xFF as the last byte: ones from here on.
      low_ += 0xFF00;
      bitsLeft_ = 8;
    }
  } else {
    if (position_ < size)
      ++position_;
    low_ += position_ < size ? byteAt(position_) << 8 : 0xFF00;
    bitsLeft_ = 8;
  }
  high_ += low_ >> 16;
  low_ &= 0xFFFF;
}

void ArithmeticDecoder::renormalise() {
  // Callers come with an interval below 0x8000, so at least one shift is due: 0x3000 takes two, to
  // 0xC000.
  do {
    if (bitsLeft_ == 0)
      byteIn();
    interval_ = (interval_ << 1) & 0xFFFF;
    high_ = ((high_ << 1) | (low_ >> 15)) & 0xFFFF;
    low_ = (low_ << 1) & 0xFFFF;
    --bitsLeft_;
  } while ((interval_ & 0x8000) == 0);
}

int ArithmeticDecoder::decodeBit(uint8_t& context) {
  int state = context >> 1;
  int mps = context & 1;
  if (state >= kStateCount)
    throw std::invalid_argument("context state above 46");
  const Estimate& e = kEstimates[state];
  const uint32_t qe = e.qe;
  int decision;
  interval_ -= qe;
  if (high_ < qe) {
    // The LPS sub-interval, with the conditional exchange.
    if (interval_ < qe) {
      decision = mps;
      state = e.nextMps;
    } else {
      decision = 1 - mps;
      if (e.swapMps)
        mps = 1 - mps;
      state = e.nextLps;
    }
    interval_ = qe;
  } else {
    high_ -= qe;
    // Still normalised: the context stays as it is.
    if (interval_ & 0x8000)
      return mps;
    if (interval_ < qe) {
      decision = 1 - mps;
      if (e.swapMps)
        mps = 1 - mps;
      state = e.nextLps;
    } else {
      decision = mps;
      state = e.nextMps;
    }
  }
  renormalise();
  context = uint8_t(state * 2 + mps);
  return decision;
}

// prev is the path of bits so far behind a leading 1, and selects the context. Sign 0, prefix 1 0
// and bits 0110 give 6 + 4 = 10.
std::optional<int64_t> ArithmeticDecoder::decodeInteger(uint8_t* contexts) {
  uint32_t prev = 1;
  auto decide = [&]() {
    const int d = decodeBit(contexts[prev]);
    prev = (prev << 1) | uint32_t(d);
    return d;
  };
  const int sign = decide();

  // The prefix of ones picks the width of the value and where its range
  // starts.
  struct Range {
    int bits;
    int64_t start;
  };
  static constexpr Range kRanges[] = {{2, 0}, {4, 4}, {6, 20}, {8, 84}, {12, 340}, {32, 4436}};
  size_t range = 0;
  while (range + 1 < std::size(kRanges) && decide() == 1)
    ++range;

  int64_t value = 0;
  for (int i = 0; i < kRanges[range].bits; ++i) {
    const int d = decodeBit(contexts[prev]);
    // From 256 on, only the last 8 bits are kept below a fixed top bit, so the index stays within
    // 256..511.
    prev = prev < 256 ? (prev << 1) | uint32_t(d) : (((prev << 1) | uint32_t(d)) & 511) | 256;
    value = (value << 1) | d;
  }
  value += kRanges[range].start;
  if (sign == 0)
    return value;
  // A negative zero is the out-of-band signal.
  if (value == 0)
    return std::nullopt;
  return -value;
}

}  // namespace lumbo::host
