// The sine eight at a time in pairs of 256-bit registers with fused
// multiply-add; this file is compiled for them (x86-64 only) and runs only
// where hasSinForm says the processor has them.
#include <immintrin.h>

#include "sin_each.h"
#include "sin_forms.h"

namespace crmath::detail {
namespace {

typedef double Quarter __attribute__((vector_size(32)));
typedef int64_t QuarterIndices __attribute__((vector_size(32)));

// Each eight-lane vector as two halves of four.
struct Halves {
    Quarter low, high;
};
Halves halvesOf(Doubles v) {
    Halves h;
    std::memcpy(&h, &v, sizeof h);
    return h;
}
Doubles joined(Halves h) {
    Doubles v;
    std::memcpy(&v, &h, sizeof v);
    return v;
}

// The exact product by one fused multiply-add, p + fma(a, b, -p) = a b, and
// the table read by gathers (the pairs lie two doubles apart).
struct Lanes256 : VectorLanes {
    static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        const Halves x = halvesOf(a), y = halvesOf(b), z = halvesOf(p);
        const Halves e = {reinterpret_cast<Quarter>(_mm256_fmsub_pd(reinterpret_cast<__m256d>(x.low),
                                                                    reinterpret_cast<__m256d>(y.low),
                                                                    reinterpret_cast<__m256d>(z.low))),
                          reinterpret_cast<Quarter>(_mm256_fmsub_pd(reinterpret_cast<__m256d>(x.high),
                                                                    reinterpret_cast<__m256d>(y.high),
                                                                    reinterpret_cast<__m256d>(z.high)))};
        return {p, joined(e)};
    }
    static Real gather(const double* base, Integer index) {
        QuarterIndices doubled[2];
        const Integer twice = index << 1;
        std::memcpy(doubled, &twice, sizeof doubled);
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const Halves h = {reinterpret_cast<Quarter>(_mm256_mask_i64gather_pd(
                              _mm256_setzero_pd(), base, reinterpret_cast<__m256i>(doubled[0]), all, 8)),
                          reinterpret_cast<Quarter>(_mm256_mask_i64gather_pd(
                              _mm256_setzero_pd(), base, reinterpret_cast<__m256i>(doubled[1]), all, 8))};
        return joined(h);
    }
    static Real tableHi(Integer index) { return gather(&kSinOfSteps[0].hi, index); }
    static Real tableLo(Integer index) { return gather(&kSinOfSteps[0].lo, index); }
};

} // namespace

void sinOfEachWide256(const double* x, double* result, size_t count) { sinEach<Lanes256>(x, result, count); }

} // namespace crmath::detail
