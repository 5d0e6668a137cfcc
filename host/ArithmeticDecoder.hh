// The context-adaptive binary arithmetic decoder of JBIG2 and JPEG 2000 (the
// MQ decoder) and the JBIG2 integer decoding procedure on top of it.
//
// A context is one byte, state index * 2 + MPS, with the state index in
// 0..46; all-zero bytes are the initial state. The caller owns the context
// bytes and passes them to every decision, so the states carry over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumbo::host {

class ArithmeticDecoder {
 public:
  static constexpr int kStateCount = 47;
  // Contexts of one integer decoder.
  static constexpr size_t kIntegerContexts = 512;

  // One entry of the probability estimation table: Qe, the next state after
  // an MPS and after an LPS, and whether an LPS swaps the sense of the MPS.
  struct Estimate {
    uint16_t qe;
    uint8_t nextMps;
    uint8_t nextLps;
    uint8_t swapMps;
  };
  // `state` in 0..46.
  static const Estimate& estimate(int state);

  // Starts decoding `data` (which may be empty). Past its end the decoder
  // reads ones (0xFF00 per byte), as at a marker.
  explicit ArithmeticDecoder(std::string data);

  // One decision with `context`, whose byte is updated. Throws
  // std::invalid_argument, changing nothing, when its state index is above
  // 46.
  int decodeBit(uint8_t& context);

  // One integer with the kIntegerContexts bytes at `contexts`; nothing for
  // the out-of-band value. The value may exceed 32 bits (up to
  // 2^32 - 1 + 4436 in magnitude).
  std::optional<int64_t> decodeInteger(uint8_t* contexts);

 private:
  void byteIn();
  void renormalise();

  std::string data_;
  size_t position_ = 0;  // BP
  uint32_t high_ = 0;    // upper 16 bits of C
  uint32_t low_ = 0;     // lower 16 bits of C (a carry may sit above them briefly)
  uint32_t interval_ = 0x8000;
  int bitsLeft_ = 0;  // CT
};

}  // namespace lumbo::host
