// Fuzz entry of the MQ decoder: the first input byte picks how decisions
// walk the contexts (single bits over a small or a large set, or integers),
// the rest is the code. Every read must stay inside the code and every
// context must keep a valid state.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArithmeticDecoder.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using lumbo::host::ArithmeticDecoder;
  if (size == 0)
    return 0;
  const uint8_t mode = data[0];
  ArithmeticDecoder decoder(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::vector<uint8_t> contexts(ArithmeticDecoder::kIntegerContexts + mode, 0);
  // Past the code the decoder reads ones, so decode well beyond it.
  const size_t decisions = 8 * size + 64;
  for (size_t i = 0; i < decisions; ++i) {
    if (mode & 1)
      decoder.decodeInteger(contexts.data());
    else
      decoder.decodeBit(contexts[(i * (mode | 1u)) % contexts.size()]);
  }
  for (uint8_t context : contexts)
    if ((context >> 1) >= ArithmeticDecoder::kStateCount)
      std::abort();
  return 0;
}
