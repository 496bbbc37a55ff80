// The sine four at a time in 256-bit registers with fused multiply-add; this
// file is compiled for them (x86-64 only) and runs only where hasSinForm says
// the processor has them.
#include <immintrin.h>

#include "sin_each_forms.h"
#include "sin_each_template.h"

namespace crmath::detail {
namespace {

// The exact product by one fused multiply-add, p + fma(a, b, -p) = a b.
struct Lanes256 : VectorLanes<4> {
    static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        return {p, reinterpret_cast<Real>(_mm256_fmsub_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                          reinterpret_cast<__m256d>(p)))};
    }
    // Each lane's pair by one 128-bit load, lanes 0 and 2 in one register
    // and 1 and 3 in another, so that unpacking takes the first and the
    // second parts apart in order: cheaper than two gathers.
    static Pair<Real> tablePair(Integer index) {
        const double* base = &kSinOfSteps[0].hi;
        auto two = [&](int first) {
            return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + 2 * index[first])),
                                        _mm_loadu_pd(base + 2 * index[first + 2]), 1);
        };
        const __m256d even = two(0), odd = two(1);
        return {reinterpret_cast<Real>(_mm256_unpacklo_pd(even, odd)),
                reinterpret_cast<Real>(_mm256_unpackhi_pd(even, odd))};
    }
    static bool any(Integer mask) {
        const auto m = reinterpret_cast<__m256i>(mask);
        return _mm256_testz_si256(m, m) == 0;
    }
};

} // namespace

void sinOfEachWide256(const double* x, double* result, size_t count) { sinEach<Lanes256>(x, result, count); }

} // namespace crmath::detail
