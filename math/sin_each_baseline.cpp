// sinOfEach: the sine kernel on several values at a time, in the widest form
// this processor has — 512-bit or 256-bit registers with fused multiply-add
// (x86-64: sin_each_wide512.cpp, sin_each_wide256.cpp), or the baseline
// registers (SSE2 on x86, NEON on aarch64; this file, which also chooses). The fused product gives the
// same exact pair as Dekker's, so every form meets the same error bound, and
// lanes whose rounding test fails, or outside the kernel's arguments, are
// answered by the scalar sin: every result is the correctly rounded one,
// the same bits as sin.
#include "sin_each_forms.h"
#include "sin_each_template.h"

namespace crmath {

// Two baseline registers of two doubles (SSE2, NEON): enough independent
// work to hide the latency of the kernel's dependent sums.
constexpr int kBaselineLanes = 4;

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
    if (form == SinForm::wide512) return sinOfEachWide512(x, result, count);
    if (form == SinForm::wide256) return sinOfEachWide256(x, result, count);
#endif
    (void)form;
    sinEach<VectorLanes<kBaselineLanes>>(x, result, count);
}

void sinOfEach(const double* x, double* result, size_t count) {
    using detail::SinForm;
    const SinForm widest = detail::hasSinForm(SinForm::wide512)   ? SinForm::wide512
                           : detail::hasSinForm(SinForm::wide256) ? SinForm::wide256
                                                                  : SinForm::portable;
    detail::sinOfEachIn(widest, x, result, count);
}

} // namespace crmath
