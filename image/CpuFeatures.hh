// What the processor offers beyond the baseline the program is built for,
// asked of it at first use: the wider paths of a few hot loops run only
// where these say yes.
#pragma once

namespace lumbo {

// AVX2, with the operating system saving the 256-bit registers.
bool processorHasAVX2();
// AVX-512 F, BW and VBMI, with the operating system saving the 512-bit
// state.
bool processorHasAVX512VBMI();

}  // namespace lumbo
