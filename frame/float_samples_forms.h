// The forms of the float conversions, each in its own file, and the
// constants they share (float_samples.h says what they compute).
#pragma once

#include <cstdint>

#if defined(__x86_64__) && !defined(_WIN32)
#define FX_FLOAT_SAMPLES_WIDE 1
#endif

namespace float_samples_detail {

constexpr float kScale = 32768.0f, kUnscale = 1.0f / 32768.0f;
constexpr float kLowest = -32768.0f, kHighest = 32767.0f;

#if defined(__SSE2__)
// The baseline's 128-bit registers (float_samples.cpp); the wide form's
// tails run here.
void samplesFromFloats128(const float* in, int16_t* out, uint32_t count);
void floatsFromSamples128(const int16_t* in, float* out, uint32_t count);
#endif
#if defined(FX_FLOAT_SAMPLES_WIDE)
// 256-bit registers (float_samples_wide256.cpp).
void samplesFromFloats256(const float* in, int16_t* out, uint32_t count);
void floatsFromSamples256(const int16_t* in, float* out, uint32_t count);
#endif

} // namespace float_samples_detail
