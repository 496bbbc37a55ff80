// The portable and the baseline forms, and the choice among them and the
// wide form (float_samples_wide256.cpp).
#include "float_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "float_samples_forms.h"

namespace float_samples_detail {
namespace {

// Without branches, so that a compiler may widen it too.
void samplesFromFloatsPortable(const float* in, int16_t* out, uint32_t count) {
    // Each sample is scaled, NaN becomes 0, it is limited to −32768..32767 and then truncated
    // toward zero: 0.5 gives 16384, −1.5 gives −49152 and then −32768, and 0.99999 gives 32767.67
    // and then 32767.
    for (uint32_t i = 0; i < count; ++i) {
        float x = in[i] * kScale;
        // Only NaN compares unequal to itself.
        x = x == x ? x : 0.0f; // NaN gives 0
        x = x < kLowest ? kLowest : x;
        x = x > kHighest ? kHighest : x;
        // The limits come before the conversion, so the value already fits int16 and neither cast
        // can overflow.
        out[i] = static_cast<int16_t>(static_cast<int32_t>(x));
    }
}

void floatsFromSamplesPortable(const int16_t* in, float* out, uint32_t count) {
    // −32768 gives −1.0 and 32767 gives about 0.99997.
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * kUnscale;
}

} // namespace

#if defined(__SSE2__)
namespace {

// NaN lanes are zeroed first: the limits would keep them, and the truncating
// conversion turns them into the lowest integer.
inline __m128i wholeSamples128(__m128 x) {
    x = _mm_mul_ps(x, _mm_set1_ps(kScale));
    // The ordered compare gives all ones in lanes that are not NaN and zero in NaN lanes, so the
    // and clears only the NaN lanes.
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(kLowest)), _mm_set1_ps(kHighest));
    // Truncation toward zero matches the portable loop's cast.
    return _mm_cvttps_epi32(x);
}

} // namespace

void samplesFromFloats128(const float* in, int16_t* out, uint32_t count) {
    uint32_t i = 0;
    // Eight samples per pass; the saturating pack sees values already in range, and low before
    // high keeps the samples in order.
    for (; i + 8 <= count; i += 8) {
        const __m128i low = wholeSamples128(_mm_loadu_ps(in + i));
        const __m128i high = wholeSamples128(_mm_loadu_ps(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
    // The remaining 0..7 samples, none when count is a multiple of eight.
    samplesFromFloatsPortable(in + i, out + i, count - i);
}

void floatsFromSamples128(const int16_t* in, float* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each sample into the top half of a 32-bit lane, shifted down with its sign.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        // Multiplying by 2^−15 is exact, so this matches the portable loop bit for bit.
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), _mm_set1_ps(kUnscale)));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), _mm_set1_ps(kUnscale)));
    }
    floatsFromSamplesPortable(in + i, out + i, count - i);
}
#endif

namespace {

// The static is initialised on the first call only, so the processor is asked once per process.
Form widest() {
    static const Form form = hasForm(Form::wide256)       ? Form::wide256
                             : hasForm(Form::baseline128) ? Form::baseline128
                                                          : Form::portable;
    return form;
}

} // namespace

bool hasForm(Form form) {
    switch (form) {
    case Form::portable: return true;
#if defined(__SSE2__)
    case Form::baseline128: return true;
#endif
#if defined(FX_FLOAT_SAMPLES_WIDE)
    // The only form that also asks the processor at run time.
    case Form::wide256: return __builtin_cpu_supports("avx2");
#endif
    // Forms compiled out of this build land here.
    default: return false;
    }
}

// A form compiled out of this build falls through to the portable loop; wide256 runs without
// asking the processor, so callers pass only forms that hasForm accepts.
void samplesFromFloatsIn(Form form, const float* in, int16_t* out, uint32_t count) {
#if defined(FX_FLOAT_SAMPLES_WIDE)
    if (form == Form::wide256) return samplesFromFloats256(in, out, count);
#endif
#if defined(__SSE2__)
    if (form == Form::baseline128) return samplesFromFloats128(in, out, count);
#endif
    (void)form;
    samplesFromFloatsPortable(in, out, count);
}

void floatsFromSamplesIn(Form form, const int16_t* in, float* out, uint32_t count) {
#if defined(FX_FLOAT_SAMPLES_WIDE)
    if (form == Form::wide256) return floatsFromSamples256(in, out, count);
#endif
#if defined(__SSE2__)
    if (form == Form::baseline128) return floatsFromSamples128(in, out, count);
#endif
    (void)form;
    floatsFromSamplesPortable(in, out, count);
}

} // namespace float_samples_detail

void samplesFromFloats(const float* in, int16_t* out, uint32_t count) {
    float_samples_detail::samplesFromFloatsIn(float_samples_detail::widest(), in, out, count);
}

void floatsFromSamples(const int16_t* in, float* out, uint32_t count) {
    float_samples_detail::floatsFromSamplesIn(float_samples_detail::widest(), in, out, count);
}
