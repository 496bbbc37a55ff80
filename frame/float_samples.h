// A plug-in host's float samples to the operators' 16-bit samples and back,
// a block at a time:
//
//   in:  saturate16(x × 32768.0): truncated toward zero, limited to
//        −32768..32767, NaN 0
//   out: the sample ÷ 32768.0, as a float
//
// Both are exact in float arithmetic: x × 2^15 and s × 2^−15 need no
// rounding (a product that overflows to infinity is limited as the finite one
// is), so every form gives the bits of the double expressions above. The
// widest form this processor has runs: 256-bit registers (AVX2), the
// baseline's 128-bit ones (SSE2), or the portable loop.
#pragma once

#include <cstdint>

void samplesFromFloats(const float* in, int16_t* out, uint32_t count);
void floatsFromSamples(const int16_t* in, float* out, uint32_t count);

namespace float_samples_detail {

enum class Form { portable, baseline128, wide256 };

// Named so that tests run each form this processor has.
bool hasForm(Form form);
void samplesFromFloatsIn(Form form, const float* in, int16_t* out, uint32_t count);
void floatsFromSamplesIn(Form form, const int16_t* in, float* out, uint32_t count);

} // namespace float_samples_detail
