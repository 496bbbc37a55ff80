// The sine eight at a time in 512-bit registers with fused multiply-add;
// this file is compiled for them (x86-64 only) and runs only where
// hasSinForm says the processor has them.
#include <immintrin.h>

#include "sin_each_forms.h"
#include "sin_each_template.h"

namespace crmath::detail {
namespace {

// The exact product by one fused multiply-add, p + fma(a, b, -p) = a b, and
// the table read by gathers (the pairs lie two doubles apart).
struct Lanes512 : VectorLanes<8> {
    static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        return {p, reinterpret_cast<Real>(_mm512_fmsub_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                                                          reinterpret_cast<__m512d>(p)))};
    }
    static Real gather(const double* base, Integer index) {
        return reinterpret_cast<Real>(
            _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, reinterpret_cast<__m512i>(index << 1), base, 8));
    }
    static Real tableHi(Integer index) { return gather(&kSinOfSteps[0].hi, index); }
    static Real tableLo(Integer index) { return gather(&kSinOfSteps[0].lo, index); }
    static bool any(Integer mask) {
        const auto m = reinterpret_cast<__m512i>(mask);
        return _mm512_test_epi64_mask(m, m) != 0;
    }
};

} // namespace

void sinOfEachWide512(const double* x, double* result, size_t count) { sinEach<Lanes512>(x, result, count); }

} // namespace crmath::detail
