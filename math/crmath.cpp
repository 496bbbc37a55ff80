#include "crmath.h"

#include <limits>

#if defined(FX_MATH_FUSED_FORM)
#include <immintrin.h>
#endif

#include "bits.h"
#include "exact.h"
#include "exp_log.h"
#include "scalar_forms.h"
#include "sin_cos_kernel.h"

namespace crmath {

namespace {

using namespace detail;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ziv's rounding test on a pair hi + lo within `error` of the value: when the
// two ends of the interval round to the same double, so does the value. The
// ends are computed in doubles; error bounds carry a relative slack of at
// least 2^-100 of the result, which covers the rounding of lo ± error.
bool settles(double hi, double lo, double error, double& result) {
    const double low = hi + (lo - error), high = hi + (lo + error);
    result = low;
    return low == high;
}

template <class Lanes>
double sinOrCos(double x, int quarterTurns) {
    const auto first = sinFirst<Lanes>(x, quarterTurns);
    double result;
    if (settles(first.hi, first.lo, first.error, result)) return result;
    countSecondStep();
    const auto [hi, lo, error] = sinKernel<Lanes>(x, quarterTurns);
    if (settles(hi, lo, error, result)) return result;
    return quarterTurns == 0 ? exactSin(x) : exactCos(x);
}

double sinOrCosLarge(double x, int quarterTurns) {
    const auto [hi, lo, error] = sinLargeKernel(x, quarterTurns);
    double result;
    if (settles(hi, lo, error, result)) return result;
    return quarterTurns == 0 ? exactSin(x) : exactCos(x);
}

// Ziv's test for (hi + lo) 2^scale below 2^-1021, within error 2^scale of
// the value, where the doubles are the multiples of 2^-1074 (the subnormal
// numbers and the first binade of normal ones). In that unit the value is
// W = (hi + lo) 2^(scale + 1074) < 2^53, scaled exactly (2^-4 ≤ the factor
// ≤ 2^52) once the pair is normalised (|wl| at most half wh's unit), and
// the result is N 2^-1074 for N the integer nearest to W. n = wh rounded to
// an integer and f = wh - n are exact (f is a multiple of wh's unit,
// |f| ≤ 1/2); t = f + wl as rounded errs by at most 2^-54 (|t| < 1), and
// so does t - c, exact, for c = t rounded to an integer (-1, 0 or 1). N is
// n + c when |t - c| + error' < 1/2 with error' ≥ error + 2^-54: 1.02 error
// + 2^-52 covers that and the roundings of error' itself; and since
// rounding is monotonic and 1/2 is a double, the sum as rounded below 1/2
// means the exact sum below 1/2.
bool settlesSubnormal(double hi, double lo, double error, int scale, double& result) {
    const DoubleDouble normalised = fastTwoSum(hi, lo);
    const double unit = powerOfTwo(scale + 1074);
    const double wh = normalised.hi * unit, wl = normalised.lo * unit;
    const double n = wh < 0x1p52 ? (wh + 0x1p52) - 0x1p52 : wh;
    const double t = (wh - n) + wl;
    const double carry = t > 0.5 ? 1 : t < -0.5 ? -1 : 0;
    if (!(magnitude(t - carry) + (error * unit * 1.02 + 0x1p-52) < 0.5)) return false;
    result = (n + carry) * fromBits(1); // exact: n + carry ≤ 2^53
    return true;
}

// result × 2^scale for a result of the exponential's rounding test.
double scaled(double result, int scale) { return scale < 1024 ? result * powerOfTwo(scale) : result * 0x1p1023 * 2; }

// Below 2^-26, sin x = x - x³/6 lies within half a unit of x; below 2^-27,
// cos x = 1 - x²/2 within half a unit of 1.
template <class Lanes>
double sinOf(double x) {
    const double ax = magnitude(x);
    if (ax < 0x1p-26) return x;
    if (ax < kSinKernelBeyond) return sinOrCos<Lanes>(x, 0);
    if (ax - ax != 0) return kNaN; // infinite or NaN
    return sinOrCosLarge(x, 0);
}

template <class Lanes>
double cosOf(double x) {
    const double ax = magnitude(x);
    if (ax < 0x1p-27) return 1;
    if (ax < kSinKernelBeyond) return sinOrCos<Lanes>(x, 1);
    if (ax - ax != 0) return kNaN;
    return sinOrCosLarge(x, 1);
}

// Below 2^-55 in size, e^x lies within half a unit of 1.
template <class Lanes>
double expOf(double x) {
    if (!(x < kExpOverflow)) return x == x ? kInfinity : x;
    if (x < kExpUnderflow) return 0;
    if (magnitude(x) < 0x1p-55) return 1;
    double result;
    if (x < kExpNormal) {
        const ExpPair first = expFirst<Lanes, false>(x, 0);
        if (settlesSubnormal(first.hi, first.lo, first.error, first.scale, result)) return result;
        countSecondStep();
        const ExpPair e = expPair(x, 0);
        return settlesSubnormal(e.hi, e.lo, e.error, e.scale, result) ? result : exactExp(x);
    }
    const ExpPair first = expFirst<Lanes, false>(x, 0);
    if (settles(first.hi, first.lo, first.error, result)) return scaled(result, first.scale);
    countSecondStep();
    const ExpPair e = expPair(x, 0);
    if (settles(e.hi, e.lo, e.error, result)) return scaled(result, e.scale);
    return exactExp(x);
}

template <class Lanes>
double logOf(double x) {
    if (!(x > 0)) return x == 0 ? -kInfinity : kNaN;
    if (x == kInfinity) return x;
    if (x == 1) return 0;
    const LogPair first = logFirst<Lanes>(x);
    double result;
    if (settles(first.hi, first.lo, first.error, result)) return result;
    countSecondStep();
    const LogPair l = logPair(x);
    if (settles(l.hi, l.lo, l.error, result)) return result;
    return exactLog(x);
}

// x^y = e^(y log|x|) from a logarithm l of |x| and an exponential step, for
// |t| ≤ 710.79: t is formed as a pair, y times l's first part exactly
// (|y| < 2^996 there, since |log x| > 2^-54), y times the second in doubles.
// t errs by |y| times l's bound and 2^-100 |t|: the roundings of y l.lo and
// of its sum, below 2^-52 |y l.lo| with |l.lo| ≤ |t3| + 2^-50 |l.hi|, lie
// within the margin each logarithm's bound keeps over its error (logFirst:
// 2^-64 against 2^-65.7 |hi|, |t3| ≤ 2^-15.5 |hi|; logPair: 2^-49 |t3|
// against 2^-49.9 |t3|; math/bounds/log.sollya). e^t errs relatively by as
// much.
template <class Lanes, class ExpStep>
bool powerSettles(double y, const LogPair& l, ExpStep expStep, double approximate, double& result) {
    const auto [th, thLow] = Lanes::product(y, l.hi);
    const double tl = thLow + y * l.lo;
    const double tError = magnitude(y) * l.error + magnitude(th) * 0x1p-100;
    const ExpPair e = expStep(th, tl);
    const double error = e.error + magnitude(e.hi) * tError * 1.01;
    if (approximate < kExpNormal) return settlesSubnormal(e.hi, e.lo, error, e.scale, result);
    if (!settles(e.hi, e.lo, error, result)) return false;
    result = scaled(result, e.scale);
    return true;
}

// The special cases of C99 and IEEE 754 first; then x^y = e^(y log|x|),
// negative for a negative x with an odd integer y: a first step from the
// first steps of both functions, then the longer evaluations, then the exact.
template <class Lanes>
double powOf(double x, double y) {
    if (y == 0 || x == 1) return 1;
    if (x != x || y != y) return x + y;
    const double ax = magnitude(x);
    if (y - y != 0) { // ±∞
        if (ax == 1) return 1;
        return (ax < 1) == (y < 0) ? kInfinity : 0;
    }
    // y's parity only where the sign needs it (a branch on it for every
    // argument would often be mispredicted).
    if (x == 0) {
        const bool oddY = isOddInteger(y);
        if (y < 0) return oddY && (bitsOf(x) >> 63) ? -kInfinity : kInfinity;
        return oddY ? x : 0;
    }
    if (x - x != 0) { // ±∞
        if (x > 0) return y < 0 ? 0 : kInfinity;
        const bool oddY = isOddInteger(y);
        if (y < 0) return oddY ? -0.0 : 0;
        return oddY ? -kInfinity : kInfinity;
    }
    if (x < 0 && !isInteger(y)) return kNaN;
    const double sign = x < 0 && isOddInteger(y) ? -1 : 1;
    if (ax == 1) return sign;

    const LogPair first = logFirst<Lanes>(ax);
    const double approximate = y * first.hi;
    if (approximate > kExpOverflow + 1) return sign * kInfinity;
    if (approximate < kExpUnderflow - 1) return sign * 0;
    if (approximate > kExpLargest) return exactPow(x, y);
    double result;
    if (powerSettles<Lanes>(y, first, expFirst<Lanes>, approximate, result)) return sign * result;
    countSecondStep();
    if (powerSettles<Lanes>(y, logPair(ax), expPair, approximate, result)) return sign * result;
    return exactPow(x, y);
}

// The portable form; the exponential, logarithm and power with everything
// they call inline (the sine and cosine have theirs inline already).
#define FX_FLATTEN __attribute__((flatten))
double sinPortable(double x) { return sinOf<ScalarLanes>(x); }
double cosPortable(double x) { return cosOf<ScalarLanes>(x); }
FX_FLATTEN double expPortable(double x) { return expOf<ScalarLanes>(x); }
FX_FLATTEN double logPortable(double x) { return logOf<ScalarLanes>(x); }
FX_FLATTEN double powPortable(double x, double y) { return powOf<ScalarLanes>(x, y); }
#undef FX_FLATTEN

#if defined(FX_MATH_FUSED_FORM)
// The fused form: the same functions with each exact product by one fused
// multiply-add, p + fma(a, b, -p) = a b exactly (Dekker's product is exact
// too, so every step computes the same pairs and bounds), by the
// instruction's intrinsic (never a library's fma). Each is compiled for the
// instruction with everything it calls inline, and runs only where
// hasScalarForm says the processor has it.
struct FusedLanes : ScalarLanes {
    __attribute__((target("fma"))) static DoubleDouble product(double a, double b) {
        const double p = a * b;
        return {p, _mm_cvtsd_f64(_mm_fmsub_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(p)))};
    }
};

#define FX_FUSED __attribute__((target("fma"), flatten))
FX_FUSED double sinFused(double x) { return sinOf<FusedLanes>(x); }
FX_FUSED double cosFused(double x) { return cosOf<FusedLanes>(x); }
FX_FUSED double expFused(double x) { return expOf<FusedLanes>(x); }
FX_FUSED double logFused(double x) { return logOf<FusedLanes>(x); }
FX_FUSED double powFused(double x, double y) { return powOf<FusedLanes>(x, y); }
#undef FX_FUSED

bool hasFused() { return __builtin_cpu_supports("fma"); }
#else
double sinFused(double x) { return sinPortable(x); }
double cosFused(double x) { return cosPortable(x); }
double expFused(double x) { return expPortable(x); }
double logFused(double x) { return logPortable(x); }
double powFused(double x, double y) { return powPortable(x, y); }

bool hasFused() { return false; }
#endif

} // namespace

bool detail::hasScalarForm(ScalarForm form) { return form == ScalarForm::portable || hasFused(); }

double detail::scalarIn(ScalarForm form, ScalarFunction f, double x, double y) {
    const bool fused = form == ScalarForm::fused;
    switch (f) {
    case ScalarFunction::sin: return fused ? sinFused(x) : sinPortable(x);
    case ScalarFunction::cos: return fused ? cosFused(x) : cosPortable(x);
    case ScalarFunction::exp: return fused ? expFused(x) : expPortable(x);
    case ScalarFunction::log: return fused ? logFused(x) : logPortable(x);
    case ScalarFunction::pow: return fused ? powFused(x, y) : powPortable(x, y);
    }
    return 0;
}

double sin(double x) { return hasFused() ? sinFused(x) : sinPortable(x); }
double cos(double x) { return hasFused() ? cosFused(x) : cosPortable(x); }
double exp(double x) { return hasFused() ? expFused(x) : expPortable(x); }
double log(double x) { return hasFused() ? logFused(x) : logPortable(x); }
double pow(double x, double y) { return hasFused() ? powFused(x, y) : powPortable(x, y); }

} // namespace crmath
