// The sine eight at a time in 512-bit registers with fused multiply-add;
// this file is compiled for them (x86-64 only) and runs only where
// hasSinForm says the processor has them.
#include <immintrin.h>

#include "sin_each_forms.h"
#include "sin_each_template.h"

namespace crmath::detail {
namespace {

// The exact product by one fused multiply-add, p + fma(a, b, -p) = a b.
struct Lanes512 : VectorLanes<8> {
    static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        return {p, reinterpret_cast<Real>(_mm512_fmsub_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                                                          reinterpret_cast<__m512d>(p)))};
    }
    // Each lane's pair by one 128-bit load, four to a register, then the
    // first and the second parts apart: cheaper than two gathers.
    static Pair<Real> tablePair(Integer index) {
        const double* base = &kSinOfSteps[0].hi;
        auto four = [&](int first) {
            __m512d v = _mm512_castpd128_pd512(_mm_loadu_pd(base + 2 * index[first]));
            v = _mm512_insertf64x2(v, _mm_loadu_pd(base + 2 * index[first + 1]), 1);
            v = _mm512_insertf64x2(v, _mm_loadu_pd(base + 2 * index[first + 2]), 2);
            return _mm512_insertf64x2(v, _mm_loadu_pd(base + 2 * index[first + 3]), 3);
        };
        const __m512d low = four(0), high = four(4);
        const __m512i firsts = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i seconds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
        return {reinterpret_cast<Real>(_mm512_permutex2var_pd(low, firsts, high)),
                reinterpret_cast<Real>(_mm512_permutex2var_pd(low, seconds, high))};
    }
    static bool any(Integer mask) {
        const auto m = reinterpret_cast<__m512i>(mask);
        return _mm512_test_epi64_mask(m, m) != 0;
    }
};

} // namespace

void sinOfEachWide512(const double* x, double* result, size_t count) { sinEach<Lanes512>(x, result, count); }

} // namespace crmath::detail
