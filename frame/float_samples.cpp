#include "float_samples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define FX_FLOAT_SAMPLES_WIDE 1
#endif

namespace float_samples_detail {
namespace {

constexpr float kScale = 32768.0f, kUnscale = 1.0f / 32768.0f;
constexpr float kLowest = -32768.0f, kHighest = 32767.0f;

// Without branches, so that a compiler may widen it too.
void samplesFromFloatsPortable(const float* in, int16_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        float x = in[i] * kScale;
        x = x == x ? x : 0.0f; // NaN gives 0
        x = x < kLowest ? kLowest : x;
        x = x > kHighest ? kHighest : x;
        out[i] = static_cast<int16_t>(static_cast<int32_t>(x));
    }
}

void floatsFromSamplesPortable(const int16_t* in, float* out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * kUnscale;
}

#if defined(__SSE2__)
// NaN lanes are zeroed first: the limits would keep them, and the truncating
// conversion turns them into the lowest integer.
inline __m128i wholeSamples128(__m128 x) {
    x = _mm_mul_ps(x, _mm_set1_ps(kScale));
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(kLowest)), _mm_set1_ps(kHighest));
    return _mm_cvttps_epi32(x);
}

void samplesFromFloats128(const float* in, int16_t* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i low = wholeSamples128(_mm_loadu_ps(in + i));
        const __m128i high = wholeSamples128(_mm_loadu_ps(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
    samplesFromFloatsPortable(in + i, out + i, count - i);
}

void floatsFromSamples128(const int16_t* in, float* out, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each sample into the top half of a 32-bit lane, shifted down with its sign.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), _mm_set1_ps(kUnscale)));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), _mm_set1_ps(kUnscale)));
    }
    floatsFromSamplesPortable(in + i, out + i, count - i);
}
#endif

#if defined(FX_FLOAT_SAMPLES_WIDE)
#define FX_AVX2 __attribute__((target("avx2")))

FX_AVX2 inline __m256i wholeSamples256(__m256 x) {
    x = _mm256_mul_ps(x, _mm256_set1_ps(kScale));
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kLowest)), _mm256_set1_ps(kHighest));
    return _mm256_cvttps_epi32(x);
}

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
#endif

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
    case Form::wide256: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
    }
}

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
