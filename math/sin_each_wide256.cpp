// The sine four at a time in 256-bit registers with fused multiply-add; this
// file is compiled for them (x86-64 only) and runs only where hasSinForm says
// the processor has them.
#include <immintrin.h>

#include "sin_each_forms.h"
#include "sin_each_template.h"

namespace crmath::detail {
namespace {

// The exact product by one fused multiply-add, p + fma(a, b, -p) = a b, and
// the table read by gathers (the pairs lie two doubles apart).
struct Lanes256 : VectorLanes<4> {
    static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        return {p, reinterpret_cast<Real>(_mm256_fmsub_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                          reinterpret_cast<__m256d>(p)))};
    }
    static Real gather(const double* base, Integer index) {
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        return reinterpret_cast<Real>(
            _mm256_mask_i64gather_pd(_mm256_setzero_pd(), base, reinterpret_cast<__m256i>(index << 1), all, 8));
    }
    static Real tableHi(Integer index) { return gather(&kSinOfSteps[0].hi, index); }
    static Real tableLo(Integer index) { return gather(&kSinOfSteps[0].lo, index); }
    static bool any(Integer mask) {
        const auto m = reinterpret_cast<__m256i>(mask);
        return _mm256_testz_si256(m, m) == 0;
    }
};

} // namespace

void sinOfEachWide256(const double* x, double* result, size_t count) { sinEach<Lanes256>(x, result, count); }

} // namespace crmath::detail
