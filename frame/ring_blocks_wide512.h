// The sample ring's block reads in 512-bit registers, where the processor
// has them (wideRegisters): the same operations on each delay as the two at
// a time and one at a time loops, in the same order, so the same results.
#pragma once

#include "delay_span.h"
#include "runtime.h"

#if defined(FX_WIDE_REGISTERS)
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

// GCC 12's 512-bit intrinsics start from an "undefined" register that its
// own uninitialised-use check then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// delaySpan eight delays per step, in two chains that overlap; returns how
// many it took.
FX_WIDE inline uint32_t delaySpanWide(const double* behind, uint32_t count, DelaySpan& span) {
    __m512d least[2] = {_mm512_set1_pd(span.nearest), _mm512_set1_pd(span.nearest)};
    __m512d most[2] = {_mm512_set1_pd(span.farthest), _mm512_set1_pd(span.farthest)};
    __mmask8 unordered = 0;
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 2; ++k) {
            const __m512d b = _mm512_loadu_pd(behind + i + 8 * k);
            least[k] = _mm512_min_pd(b, least[k]); // a NaN in b keeps the chain's value
            most[k] = _mm512_max_pd(b, most[k]);
            unordered |= _mm512_cmp_pd_mask(b, b, _CMP_UNORD_Q);
        }
    alignas(64) double nearest[8], farthest[8];
    _mm512_store_pd(nearest, _mm512_min_pd(least[0], least[1]));
    _mm512_store_pd(farthest, _mm512_max_pd(most[0], most[1]));
    for (int lane = 0; lane < 8; ++lane) {
        span.nearest = std::min(span.nearest, nearest[lane]);
        span.farthest = std::max(span.farthest, farthest[lane]);
    }
    span.numbers = span.numbers && unordered == 0;
    return i;
}
#pragma GCC diagnostic pop

// GCC 12's conversion intrinsics start from an "undefined" register that
// its own uninitialised-use check then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight samples at ring indices `index`, as doubles: each taken from the
// aligned 32-bit word that holds it (never past the ring's end) and
// sign-extended from its half.
FX_WIDE inline __m512d samplesAt(const int16_t* samples, __m256i index) {
    const __m256i lowBit = _mm256_set1_epi32(1);
    const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(samples), _mm256_srli_epi32(index, 1), 4);
    const __m256i shift = _mm256_slli_epi32(_mm256_andnot_si256(index, lowBit), 4); // 16 for the low half
    return _mm512_cvtepi32_pd(_mm256_srai_epi32(_mm256_sllv_epi32(word, shift), 16));
}

// Eight linear reads per step for one run of writes `at` + k that does not
// wrap (readLinearBlock's conditions); returns how many it made.
FX_WIDE inline uint32_t readLinearRunWide(const int16_t* samples, uint32_t mask, double length, uint32_t at,
                                          const double* behind, double* out, uint32_t run) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), wrap = _mm512_set1_pd(length);
    const __m512d steps = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i indexMask = _mm256_set1_epi32(static_cast<int>(mask)), lowBit = _mm256_set1_epi32(1);
    constexpr uint32_t kNearSamples = 16;
    const __m256i lastNear = _mm256_set1_epi32(kNearSamples - 2);
    const uint32_t ringSamples = mask + 1;
    uint32_t k = 0;
    for (; k + 8 <= run; k += 8) {
        const __m512d write = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(at + k)), steps);
        __m512d r = _mm512_sub_pd(write, _mm512_loadu_pd(behind + k));
        r = _mm512_mask_add_pd(r, _mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ), r, wrap);
        const __m256i whole = _mm512_cvttpd_epi32(r);
        const __m512d f = _mm512_sub_pd(r, _mm512_cvtepi32_pd(whole));
        const __m256i index = _mm256_and_si256(whole, indexMask);
        // Reads a slowly moving delay apart lie within 16 samples of the
        // first: those are loaded at once and each read picks its two.
        const auto first = static_cast<uint32_t>(_mm256_cvtsi256_si32(index));
        const __m256i offset = _mm256_sub_epi32(index, _mm256_set1_epi32(static_cast<int>(first)));
        __m512d a, b;
        if (first + kNearSamples <= ringSamples &&
            _mm256_cmp_epu32_mask(offset, lastNear, _MM_CMPINT_LE) == 0xFF) { // offsets 0 … 14, the next one within
            const __m512i near =
                _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + first)));
            const __m512i picks = _mm512_zextsi256_si512(offset);
            a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(_mm512_permutexvar_epi32(picks, near)));
            b = _mm512_cvtepi32_pd(
                _mm512_castsi512_si256(_mm512_permutexvar_epi32(_mm512_add_epi32(picks, _mm512_set1_epi32(1)), near)));
        } else {
            a = samplesAt(samples, index);
            b = samplesAt(samples, _mm256_and_si256(_mm256_add_epi32(whole, lowBit), indexMask));
        }
        _mm512_storeu_pd(out + k, _mm512_add_pd(_mm512_mul_pd(a, _mm512_sub_pd(one, f)), _mm512_mul_pd(b, f)));
    }
    return k;
}
#pragma GCC diagnostic pop
#endif
