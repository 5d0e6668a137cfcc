// The MQ decoder against the published JBIG2 test sequence, and the integer
// procedure against a reference encoder written here from the standard's
// encoder flow charts (so that encoder and decoder come from different
// descriptions).
#include "ArithmeticDecoder.hh"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbo::host {
namespace {

// Checks ArithmeticDecoder against a published code sequence and against codes made by an encoder
// kept in this test. ReferenceEncoder turns decisions into bytes, and encodeInteger() drives it to
// code whole integers. The encoder is itself checked against the published code, which gives the
// round trips their worth. Encoder and decoder each adapt their own context bytes, which must
// start equal and see the same decisions in the same order, or the two drift apart.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s.push_back(char(b));
  return s;
}

// The encoder: INITENC, ENCODE (CODEMPS / CODELPS), RENORME, BYTEOUT and
// FLUSH with the terminating marker 0xFF 0xAC.
class ReferenceEncoder {
 public:
  // byteOut() looks at the last byte and may add a carry to it, so one must exist from the start.
  // finish() drops it again. No carry is lost with it: the interval ends at 0x8000 at first, and
  // twelve shifts take that to 0x8000000, which the code stays below.
  ReferenceEncoder() { out_.push_back(0); }  // the byte before the start

  // Narrows the interval that starts at c_ and is a_ wide. The likely decision normally takes the
  // upper part and the other one the lowest qe. The context byte holds the state times two plus
  // the likely decision, and is updated for the next use.
  void encode(uint8_t& context, int decision) {
    int state = context >> 1;
    int mps = context & 1;
    const ArithmeticDecoder::Estimate& e = ArithmeticDecoder::estimate(state);
    a_ -= e.qe;
    if (decision == mps) {
      if ((a_ & 0x8000) == 0) {
        // What is left for the likely decision can be smaller than qe, and then the two parts
        // change roles. With a_ at 0x8000 and a qe of 0x5000, 0x3000 remains, so the likely
        // decision takes the 0x5000 at the bottom.
        if (a_ < e.qe)
          a_ = e.qe;
        else
          c_ += e.qe;
        state = e.nextMps;
        renormalise();
      } else {
        // The interval is still at least 0x8000 wide, so there is nothing to shift, and the state
        // stays as it is.
        c_ += e.qe;
      }
    } else {
      // The same exchange seen from the other side: the unlikely decision always gets the smaller
      // part.
      if (a_ < e.qe)
        c_ += e.qe;
      else
        a_ = e.qe;
      // `e` still refers to the entry of the old state, which decides whether the likely decision
      // flips.
      if (e.swapMps)
        mps = 1 - mps;
      state = e.nextLps;
      renormalise();
    }
    context = uint8_t(state * 2 + mps);
  }

  std::string finish() {
    // Picks a value inside the final interval that ends in as many one bits as possible. From c_ =
    // 0 and a_ = 0x8000, filling the low bits gives 0xFFFF, which is outside, and taking off
    // 0x8000 gives 0x7FFF, which is inside.
    const uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top)
      c_ -= 0x8000;
    // Shifts by the bits still missing from the current byte, so that byteOut() finds it in place.
    // It sets ct_ anew for the second round.
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    // The marker begins with 0xFF, so a code that already ends in that byte shares it.
    if (out_.back() != 0xFF)
      out_.push_back(0xFF);
    out_.push_back(0xAC);
    return std::string(out_.begin() + 1, out_.end());
  }

 private:
  // Doubles the interval until it is at least 0x8000 wide again; from 0x3000 that takes two
  // shifts. A byte leaves whenever ct_ runs out, which can happen in the middle of the loop.
  void renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0)
        byteOut();
    } while ((a_ & 0x8000) == 0);
  }

  void byteOut() {
    // After 0xFF a byte takes only seven new bits. Its top bit is left free for a carry, so that a
    // carry never has to pass through the 0xFF.
    if (out_.back() == 0xFF) {
      out_.push_back(uint8_t(c_ >> 20));
      c_ &= 0xFFFFF;
      ct_ = 7;
      return;
    }
    // Bit 27 is the carry out of the byte about to be written. The byte before it is not 0xFF
    // here, so adding one cannot wrap.
    if (c_ >= 0x8000000) {
      ++out_.back();
      // The carry itself has just made a 0xFF, so the next byte needs the free top bit too. The
      // carry is cleared first because it has already been added.
      if (out_.back() == 0xFF) {
        c_ &= 0x7FFFFFF;
        out_.push_back(uint8_t(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
      }
    }
    // The cast keeps bits 19 to 26 and drops a carry that has been dealt with above.
    out_.push_back(uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  }

  std::vector<uint8_t> out_;
  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int ct_ = 12;
};

// The integer encoding procedure matching the decoder's; nothing stands for
// the out-of-band value.
void encodeInteger(ReferenceEncoder& encoder, uint8_t* contexts, std::optional<int64_t> value) {
  // The leading one marks where the path starts, so decisions 0 and 0, 0 lead to different
  // contexts (2 and 4).
  uint32_t prev = 1;
  auto put = [&](int d) {
    encoder.encode(contexts[prev], d);
    prev = (prev << 1) | uint32_t(d);
  };
  // Out of band is coded as minus zero, a pair that no integer produces, since 0 itself gets a
  // positive sign.
  const int sign = value ? *value < 0 : 1;
  const int64_t magnitude = value ? (*value < 0 ? -*value : *value) : 0;
  static const int kBits[] = {2, 4, 6, 8, 12, 32};
  static const int64_t kStarts[] = {0, 4, 20, 84, 340, 4436};
  int range = 0;
  // Finds the last range starting at or below the magnitude. For 100 that is range 3, which starts
  // at 84, leaving 16 to be written in 8 bits.
  while (range < 5 && magnitude >= kStarts[range + 1])
    ++range;
  put(sign);
  for (int i = 0; i < range; ++i)
    put(1);
  // A zero ends the row of ones that names the range. The last range has five ones and needs no
  // end.
  if (range < 5)
    put(0);
  const uint64_t offset = uint64_t(magnitude - kStarts[range]);
  for (int bit = kBits[range] - 1; bit >= 0; --bit) {
    const int d = int((offset >> bit) & 1);
    encoder.encode(contexts[prev], d);
    // From 256 on, only the last eight decisions are kept under a fixed top bit, so the index
    // stays below 512: 300 followed by a one becomes 345.
    prev = prev < 256 ? (prev << 1) | uint32_t(d) : (((prev << 1) | uint32_t(d)) & 511) | 256;
  }
}

// The test sequence of the JBIG2 standard: 256 decisions (these bytes, most
// significant bit first) coded with one context, and the published code.
const std::string kTestInput =
    bytes({0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
           0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
           0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF});
const std::string kTestCode = bytes({0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                     0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                     0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC});

int inputBit(const std::string& input, size_t i) {
  // Counts from the most significant bit: bit 14 is in byte 1, shifted down by 1, which gives 1
  // for 0x02.
  return (uint8_t(input[i / 8]) >> (7 - i % 8)) & 1;
}

TEST(ArithmeticDecoder, ReferenceEncoderGivesThePublishedCode) {
  ReferenceEncoder encoder;
  uint8_t context = 0;
  for (size_t i = 0; i < kTestInput.size() * 8; ++i)
    encoder.encode(context, inputBit(kTestInput, i));
  EXPECT_EQ(encoder.finish(), kTestCode);
}

TEST(ArithmeticDecoder, DecodesThePublishedTestSequence) {
  // Uses published data on both sides, so a failure here points at the decoder and not at the
  // encoder above.
  ArithmeticDecoder decoder(kTestCode);
  uint8_t context = 0;
  for (size_t i = 0; i < kTestInput.size() * 8; ++i)
    ASSERT_EQ(decoder.decodeBit(context), inputBit(kTestInput, i)) << "decision " << i;
}

// Many contexts with skewed random decisions: the states walk the whole
// table, and carries and 0xFF bytes (bit stuffing) turn up in the code.
TEST(ArithmeticDecoder, RoundTripsManyContexts) {
  std::mt19937 random(7);
  for (int probability : {2, 50, 98}) {
    std::vector<int> decisions(20000);
    std::vector<int> which(decisions.size());
    for (size_t i = 0; i < decisions.size(); ++i) {
      which[i] = int(random() % 37);
      // The chance of a one varies by up to two percent between contexts. At 98, every third
      // context sees nothing but ones.
      decisions[i] = int(random() % 100) < probability + which[i] % 3;
    }
    std::vector<uint8_t> contexts(37, 0);
    ReferenceEncoder encoder;
    for (size_t i = 0; i < decisions.size(); ++i)
      encoder.encode(contexts[which[i]], decisions[i]);
    const std::string code = encoder.finish();

    std::vector<uint8_t> decoding(37, 0);
    ArithmeticDecoder decoder(code);
    for (size_t i = 0; i < decisions.size(); ++i)
      ASSERT_EQ(decoder.decodeBit(decoding[which[i]]), decisions[i])
          << "probability " << probability << ", decision " << i;
    // Equal decisions alone could hide a state that went astray late; the final bytes must match
    // as well.
    EXPECT_EQ(decoding, contexts) << "the decoder's states follow the encoder's";
  }
}

TEST(ArithmeticDecoder, DecodesIntegersOfEveryRangeAndOutOfBand) {
  // The largest magnitude that the last range can hold, with all 32 bits set. The list takes both
  // ends of each range, with either sign.
  const int64_t kTop = 4436 + 0xFFFFFFFFll;
  std::vector<std::optional<int64_t>> values = {0,
                                                1,
                                                3,
                                                4,
                                                19,
                                                20,
                                                83,
                                                84,
                                                339,
                                                340,
                                                4435,
                                                4436,
                                                kTop,
                                                -1,
                                                -3,
                                                -4,
                                                -19,
                                                -20,
                                                -83,
                                                -84,
                                                -339,
                                                -340,
                                                -4435,
                                                -4436,
                                                -kTop,
                                                std::nullopt,
                                                5,
                                                std::nullopt,
                                                std::nullopt,
                                                123456789,
                                                -987654321};
  std::mt19937 random(11);
  for (int i = 0; i < 300; ++i)
    values.push_back(int64_t(random() % 20000) - 10000);

  // One set of contexts serves the whole sequence and keeps adapting, so a single wrong value
  // would usually upset those after it.
  std::vector<uint8_t> contexts(ArithmeticDecoder::kIntegerContexts, 0);
  ReferenceEncoder encoder;
  for (const auto& value : values)
    encodeInteger(encoder, contexts.data(), value);
  const std::string code = encoder.finish();

  std::vector<uint8_t> decoding(ArithmeticDecoder::kIntegerContexts, 0);
  ArithmeticDecoder decoder(code);
  for (size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(decoder.decodeInteger(decoding.data()), values[i]) << "value " << i;
}

// Past the end of its data the decoder reads what a marker gives: the same
// decisions as with the terminating marker present, for as long as asked.
TEST(ArithmeticDecoder, EndOfDataReadsAsAMarker) {
  const std::string cut = kTestCode.substr(0, 12);
  // Cut in the middle, cut after a lone 0xFF, and complete but for the marker.
  for (const std::string& data : {cut, cut + "\xFF", kTestCode.substr(0, 28)}) {
    ArithmeticDecoder plain(data);
    ArithmeticDecoder marked(data + "\xFF\xAC");
    uint8_t a = 0, b = 0;
    for (int i = 0; i < 5000; ++i)
      ASSERT_EQ(plain.decodeBit(a), marked.decodeBit(b)) << data.size() << " bytes, decision " << i;
  }
  // An empty string starts from a zero byte and then reads ones.
  ArithmeticDecoder empty{std::string()};
  ArithmeticDecoder zero{std::string(1, '\0')};
  uint8_t a = 0, b = 0;
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(empty.decodeBit(a), zero.decodeBit(b));
}

TEST(ArithmeticDecoder, RefusesStatesAboveTheTable) {
  ArithmeticDecoder decoder(kTestCode);
  // The table ends at state 46, so these are the first bytes beyond it, with either likely
  // decision, and the largest byte there is.
  for (int byte : {47 * 2, 47 * 2 + 1, 255}) {
    uint8_t context = uint8_t(byte);
    EXPECT_THROW(decoder.decodeBit(context), std::invalid_argument);
    // The refusal must come before the context is touched.
    EXPECT_EQ(context, byte);
  }
  uint8_t last = 46 * 2 + 1;  // the highest valid state still decodes
  EXPECT_NO_THROW(decoder.decodeBit(last));
}

}  // namespace
}  // namespace lumbo::host
