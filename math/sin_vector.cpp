// sinOfEach: the sine kernel on eight values at a time (GCC's vector
// extensions), compiled for the widest registers the processor has —
// 512-bit with fused multiply-add, 256-bit with fused multiply-add (x86-64),
// or the baseline (SSE2 on x86, NEON on aarch64) — and chosen at run time. The
// fused form of the exact product gives the same exact pair as Dekker's, so
// each form meets the same error bound; lanes whose rounding test fails, or
// outside the kernel's arguments, are answered by the scalar sin. Every
// result is therefore the correctly rounded one, the same bits as sin.
#include <cstring>

#include "crmath.h"
#include "sin_cos_kernel.h"
#include "sin_forms.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace crmath {

namespace {

using namespace detail;

constexpr int kLanes = 8;
typedef double Doubles __attribute__((vector_size(8 * kLanes)));
typedef int64_t Integers __attribute__((vector_size(8 * kLanes)));

struct VectorLanes {
    using Real = Doubles;
    using Integer = Integers;
    static Integer toBits(Real x) { return reinterpret_cast<Integer>(x); }
    static Real fromBits(Integer bits) { return reinterpret_cast<Real>(bits); }
    static Real magnitude(Real x) { return fromBits(toBits(x) & INT64_MAX); }
    static Pair<Real> product(Real a, Real b) { return dekkerProduct(a, b); }
    static Real tableHi(Integer index) {
        Real out;
        for (int i = 0; i < kLanes; ++i) out[i] = kSinOfSteps[index[i]].hi;
        return out;
    }
    static Real tableLo(Integer index) {
        Real out;
        for (int i = 0; i < kLanes; ++i) out[i] = kSinOfSteps[index[i]].lo;
        return out;
    }
    static bool any(Integer mask) {
        int64_t folded = 0;
        for (int i = 0; i < kLanes; ++i) folded |= mask[i];
        return folded != 0;
    }
};

// The kernel over `count` values, kLanes at a time; a last partial group is
// filled with a value inside the kernel's range.
template <class Lanes>
inline void sinEach(const double* x, double* result, size_t count) {
    for (size_t first = 0; first < count; first += kLanes) {
        const size_t n = count - first < kLanes ? count - first : kLanes;
        Doubles in = {1, 1, 1, 1, 1, 1, 1, 1};
        std::memcpy(&in, x + first, n * sizeof(double));
        const Doubles magnitude = Lanes::magnitude(in);
        const Integers inRange = (magnitude >= 0x1p-26) & (magnitude < kSinKernelBeyond);
        const auto [hi, lo, error] = sinKernel<Lanes>(in, 0);
        const Doubles low = hi + (lo - error), high = hi + (lo + error);
        const Integers unsettled = ~(inRange & (low == high));
        Doubles out = low;
        if (Lanes::any(unsettled))
            for (size_t i = 0; i < n; ++i)
                if (unsettled[i]) out[i] = crmath::sin(in[i]);
        std::memcpy(result + first, &out, n * sizeof(double));
    }
}

// The wide forms on 64-bit x86 only, like the operators' own wide loops: the
// 32-bit builds run the baseline form.
#if defined(__x86_64__)
#define FX_MATH_WIDE_FORMS 1

// The exact product by one fused multiply-add, p + fma(a, b, -p) = a b, and
// the table read by the processor's gathers (the pairs lie two doubles apart).
struct FusedLanes512 : VectorLanes {
    __attribute__((target("avx512f"))) static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        return {p, reinterpret_cast<Real>(_mm512_fmsub_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b),
                                                          reinterpret_cast<__m512d>(p)))};
    }
    __attribute__((target("avx512f"))) static Real gather(const double* base, Integer index) {
        return reinterpret_cast<Real>(
            _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, reinterpret_cast<__m512i>(index << 1), base, 8));
    }
    __attribute__((target("avx512f"))) static Real tableHi(Integer index) { return gather(&kSinOfSteps[0].hi, index); }
    __attribute__((target("avx512f"))) static Real tableLo(Integer index) { return gather(&kSinOfSteps[0].lo, index); }
};

struct FusedLanes256 : VectorLanes {
    __attribute__((target("avx2,fma"))) static Pair<Real> product(Real a, Real b) {
        const Real p = a * b;
        Real e;
        for (int half = 0; half < 2; ++half) {
            __m256d ah, bh, ph;
            std::memcpy(&ah, reinterpret_cast<const double*>(&a) + 4 * half, sizeof ah);
            std::memcpy(&bh, reinterpret_cast<const double*>(&b) + 4 * half, sizeof bh);
            std::memcpy(&ph, reinterpret_cast<const double*>(&p) + 4 * half, sizeof ph);
            const __m256d eh = _mm256_fmsub_pd(ah, bh, ph);
            std::memcpy(reinterpret_cast<double*>(&e) + 4 * half, &eh, sizeof eh);
        }
        return {p, e};
    }
    __attribute__((target("avx2"))) static Real gather(const double* base, Integer index) {
        Real out;
        for (int half = 0; half < 2; ++half) {
            __m256i indices;
            const Integer doubled = index << 1;
            std::memcpy(&indices, reinterpret_cast<const int64_t*>(&doubled) + 4 * half, sizeof indices);
            const __m256d values = _mm256_mask_i64gather_pd(_mm256_setzero_pd(), base, indices,
                                                            _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
            std::memcpy(reinterpret_cast<double*>(&out) + 4 * half, &values, sizeof values);
        }
        return out;
    }
    __attribute__((target("avx2"))) static Real tableHi(Integer index) { return gather(&kSinOfSteps[0].hi, index); }
    __attribute__((target("avx2"))) static Real tableLo(Integer index) { return gather(&kSinOfSteps[0].lo, index); }
};

__attribute__((target("avx512f,avx512dq,fma"), flatten)) void sinEach512(const double* x, double* result,
                                                                         size_t count) {
    sinEach<FusedLanes512>(x, result, count);
}

__attribute__((target("avx2,fma"), flatten)) void sinEach256(const double* x, double* result, size_t count) {
    sinEach<FusedLanes256>(x, result, count);
}
#endif

} // namespace

bool detail::hasSinForm(SinForm form) {
    switch (form) {
    case SinForm::portable: return true;
#if defined(FX_MATH_WIDE_FORMS)
    case SinForm::wide256: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case SinForm::wide512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
    default: return false;
    }
}

void detail::sinOfEachIn(SinForm form, const double* x, double* result, size_t count) {
#if defined(FX_MATH_WIDE_FORMS)
    if (form == SinForm::wide512) return sinEach512(x, result, count);
    if (form == SinForm::wide256) return sinEach256(x, result, count);
#endif
    (void)form;
    sinEach<VectorLanes>(x, result, count);
}

void sinOfEach(const double* x, double* result, size_t count) {
    using detail::SinForm;
    const SinForm widest = detail::hasSinForm(SinForm::wide512)   ? SinForm::wide512
                           : detail::hasSinForm(SinForm::wide256) ? SinForm::wide256
                                                                  : SinForm::portable;
    detail::sinOfEachIn(widest, x, result, count);
}

} // namespace crmath
