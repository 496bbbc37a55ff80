// Hall's combs eight at a time in 512-bit registers, where the processor
// has them (wideRegisters): the same operations on each comb as the comb by
// comb loop, in the same order, so the same results.
#pragma once

#include "frame/runtime.h"

#if defined(FX_WIDE_REGISTERS)
#include <immintrin.h>

#include <cstdint>

namespace hall {

// GCC 12's shuffle intrinsics start from an "undefined" register that its
// own uninitialised-use check then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight rows of eight doubles turned into eight columns.
FX_WIDE inline void transpose8(__m512d (&rows)[8]) {
    const __m512i lowPairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i highPairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    const __m512i lowQuads = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i highQuads = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    __m512d pairs[8], quads[8];
    for (int k = 0; k < 8; k += 2) {
        pairs[k] = _mm512_unpacklo_pd(rows[k], rows[k + 1]);
        pairs[k + 1] = _mm512_unpackhi_pd(rows[k], rows[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        quads[k] = _mm512_permutex2var_pd(pairs[k], lowPairs, pairs[k + 2]);
        quads[k + 1] = _mm512_permutex2var_pd(pairs[k + 1], lowPairs, pairs[k + 3]);
        quads[k + 2] = _mm512_permutex2var_pd(pairs[k], highPairs, pairs[k + 2]);
        quads[k + 3] = _mm512_permutex2var_pd(pairs[k + 1], highPairs, pairs[k + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        rows[k] = _mm512_permutex2var_pd(quads[k], lowQuads, quads[k + 4]);
        rows[k + 4] = _mm512_permutex2var_pd(quads[k], highQuads, quads[k + 4]);
    }
}

// Eight combs over a run, eight samples at a time, in 512-bit registers:
// each comb's eight samples are loaded as one row and added to the eight
// sums (comb by comb, in order), turned into one column of eight combs per
// sample for the recursions (one vector step per sample for all eight), and
// turned back to be stored. Returns how many samples it ran.
FX_WIDE inline uint32_t runEightCombsWide(double* const (&slot)[8], const double (&damping)[8], double (&lowPass)[8],
                                          const double* o, const double* v, double* sum, uint32_t run) {
    const __m512d d = _mm512_loadu_pd(damping), keep = _mm512_sub_pd(_mm512_set1_pd(1.0), d);
    __m512d low = _mm512_loadu_pd(lowPass);
    uint32_t r = 0;
    for (; r + 8 <= run; r += 8) {
        __m512d rows[8];
        __m512d s = _mm512_loadu_pd(sum + r);
        for (int m = 0; m < 8; ++m) {
            rows[m] = _mm512_loadu_pd(slot[m] + r);
            s = _mm512_add_pd(s, rows[m]);
        }
        _mm512_storeu_pd(sum + r, s);
        transpose8(rows);
        for (int k = 0; k < 8; ++k) {
            const __m512d u = _mm512_add_pd(_mm512_mul_pd(keep, rows[k]), low);
            rows[k] = _mm512_add_pd(_mm512_mul_pd(u, _mm512_set1_pd(o[r + k])), _mm512_set1_pd(v[r + k]));
            low = _mm512_mul_pd(d, u);
        }
        transpose8(rows);
        for (int m = 0; m < 8; ++m) _mm512_storeu_pd(slot[m] + r, rows[m]);
    }
    _mm512_storeu_pd(lowPass, low);
    return r;
}
#pragma GCC diagnostic pop

} // namespace hall
#endif
