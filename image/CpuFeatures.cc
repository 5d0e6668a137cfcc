#include "image/CpuFeatures.hh"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace lumbo {

namespace {

#if defined(__x86_64__)
// The state the operating system saves (XCR0), or 0 without XSAVE.
unsigned savedState() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE))
    return 0;
  unsigned xcr0, xcr0High;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  return xcr0;
}

// cpuid leaf 7's feature words: ebx, ecx.
bool extendedFeatures(unsigned& b, unsigned& c) {
  unsigned a, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d);
}
#endif

}  // namespace

// Not __builtin_cpu_supports: it links a constructor that probes every
// processor feature at each program start, a cost every script start paid.
bool processorHasAVX2() {
#if defined(__x86_64__)
  static const bool available = [] {
    unsigned b, c;
    return (savedState() & 0x6) == 0x6 && extendedFeatures(b, c) && (b & bit_AVX2);
  }();
  return available;
#else
  return false;
#endif
}

bool processorHasAVX512VBMI() {
#if defined(__x86_64__)
  // SSE, AVX, opmask and both halves of the ZMM registers.
  static const bool available = [] {
    unsigned b, c;
    return (savedState() & 0xE6) == 0xE6 && extendedFeatures(b, c) && (b & bit_AVX512F) &&
           (b & bit_AVX512BW) && (c & bit_AVX512VBMI);
  }();
  return available;
#else
  return false;
#endif
}

}  // namespace lumbo
