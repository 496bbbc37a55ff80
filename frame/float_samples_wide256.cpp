// The conversions sixteen at a time in 256-bit registers (AVX2), compiled
// for them here and run only where hasForm says the processor has them.
#include "float_samples_forms.h"

#if defined(FX_FLOAT_SAMPLES_WIDE)
#include <immintrin.h>

namespace float_samples_detail {

#define FX_AVX2 __attribute__((target("avx2")))

namespace {

FX_AVX2 inline __m256i wholeSamples256(__m256 x) {
    x = _mm256_mul_ps(x, _mm256_set1_ps(kScale));
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kLowest)), _mm256_set1_ps(kHighest));
    return _mm256_cvttps_epi32(x);
}

} // namespace

FX_AVX2 void samplesFromFloats256(const float* in, int16_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i low = wholeSamples256(_mm256_loadu_ps(in + i));
        const __m256i high = wholeSamples256(_mm256_loadu_ps(in + i + 8));
        // The pack works within 128-bit halves: put the quarters back in order.
        const __m256i packed = _mm256_packs_epi32(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    // The tail runs in baseline registers: leave the wide ones clean first
    // (the compiler does not before a tail call, and code without VEX
    // encoding runs slowly after them on some processors).
    _mm256_zeroupper();
    samplesFromFloats128(in + i, out + i, count - i);
}

FX_AVX2 void floatsFromSamples256(const int16_t* in, float* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(s));
        const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(s, 1));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(low), _mm256_set1_ps(kUnscale)));
        _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(high), _mm256_set1_ps(kUnscale)));
    }
    _mm256_zeroupper();
    floatsFromSamples128(in + i, out + i, count - i);
}

} // namespace float_samples_detail
#endif
