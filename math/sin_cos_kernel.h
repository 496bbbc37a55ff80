// The fast evaluation of sine and cosine for 2^-27 ≤ |x| < 2^20, written once
// for one double and for vectors of them (GCC's vector extensions): each lane
// goes through the same operations; larger arguments (one double) take their
// own reduction, below, and the same evaluation. It gives the value as a pair hi + lo and
// a bound on the pair's error; the caller's rounding test decides whether
// hi + lo settles the correctly rounded result.
//
// Reduction: k = x 512/π rounded, r = x - k π/512 with |r| ≤ π/1024, from
// π/512 in four pieces (Cody and Waite): the first two have at most 25
// significant bits, so that k times them is exact for |k| < 2^28, and x - k P1
// is exact (Sterbenz); the rest is kept as a pair. The error of r is below
// |k| 2^-112 + 2^-111.
//
// Evaluation: with k = 256 q + j, sin(x + q' π/2) is ± A cos r ± B sin r
// for A, B = sin(j π/512), cos(j π/512) in some order (the table holds the
// sines of j = 0 … 256 as pairs). With tc = cos r - 1 and ts = sin r / r - 1:
//     y = A + B r + A tc + B r ts,
// where A + B rh + A (-rh²/2) is kept exactly (three exact products and two
// exact sums) and the rest is summed in doubles, the largest term (B rh ts,
// below 2^-27.6) last. The error of the pair, beside r's (|dy/dr| ≤ 1.01):
//   - tc to 2^-87.5 absolute (its r⁴ term from rh² in doubles, series to r⁸;
//     r^10/10! < 2^-105), and A tc's products: |A| 2^-87.3 with the sum below;
//   - ts to 2^-50.5 relative (rh² rounded, -1/6 rounded, three roundings),
//     B rl ts and B.lo r ts (each below 2^-53 |B rh ts|), the two products
//     and the last sum: |B rh ts| 2^-49;
//   - the sums of the small terms: |A| 2^-88.6; the series of sin r to r⁷
//     (r⁹/9! < 2^-93.6); the table pairs (2^-106 relative).
// So |error| ≤ |k| 2^-112 + 2^-111 + |A| 2^-86 + |B rh ts| 2^-49 + 2^-92, and
// the rounding test's own slack (2^-100 |y|) is within the last term since
// |y| ≤ 1. math/bounds/sin_cos.sollya derives each term anew (|k| 2^-113.2,
// 2^-113.3, |A| 2^-86.8, |B rh ts| 2^-49.6, 2^-99.9), and the first step's
// and the large arguments' bounds below.
#pragma once

#include <bit>
#include <cstdint>

#include "bits.h"
#include "double_double.h"
#include "tables.h"

namespace crmath::detail {

inline constexpr double kStepsPerRadian = 0x1.45f306dc9c883p7; // 512/π
inline constexpr double kPiStep1 = 0x1.921fb5p-8;              // π/512 = kPiStep1 + … + kPiStep4
inline constexpr double kPiStep2 = 0x1.110b46p-34;
inline constexpr double kPiStep3 = 0x1.1a62633145c06p-62;
inline constexpr double kPiStep4 = 0x1.c1cd129024e08p-115;
// π/512 in two pieces, for the reduction of large arguments.
inline constexpr double kPiStepHi = 0x1.921fb54442d18p-8;
inline constexpr double kPiStepLo = 0x1.1a62633145c07p-62;

// The Taylor coefficients at 0 of cos r and sin r (±1/k!, rounded to
// nearest) that are not powers of two, for |r| ≤ π/1024 (1 + 2^-24).
inline constexpr double kCosTaylor4 = 0x1.5555555555555p-5;   // 1/4!
inline constexpr double kCosTaylor6 = -0x1.6c16c16c16c17p-10; // -1/6!
inline constexpr double kCosTaylor8 = 0x1.a01a01a01a01ap-16;  // 1/8!
inline constexpr double kSinTaylor3 = -0x1.5555555555555p-3;  // -1/3!
inline constexpr double kSinTaylor5 = 0x1.1111111111111p-7;   // 1/5!
inline constexpr double kSinTaylor7 = -0x1.a01a01a01a01ap-13; // -1/7!

// The error bounds of the reductions and evaluations below, each derived
// anew by math/bounds/sin_cos.sollya (./fx test checks the values here
// against it).
inline constexpr double kStepReductionErrorPerStep = 0x1p-112; // bound: of r, per unit of |k|
inline constexpr double kStepReductionError = 0x1p-111;        // bound: of r, besides
inline constexpr double kLargeReductionError = 0x1p-97;        // bound: of r, for 2^20 ≤ |x|
inline constexpr double kSinTableTermsError = 0x1p-86;         // bound: second step, per unit of |A|
inline constexpr double kSinSeriesTermError = 0x1p-49;         // bound: second step, per unit of |B rh ts|
inline constexpr double kSinKernelError = 0x1p-92;             // bound: second step, besides
inline constexpr double kSinFirstError = 0x1p-66;              // bound: first step, per unit of |hi|

// The arguments the kernel takes; outside them the caller answers itself.
inline constexpr double kSinKernelLowest = 0x1p-27;
inline constexpr double kSinKernelBeyond = 0x1p20;

// The kernel's result: hi + lo within `error` of the value.
template <class Real>
struct PairWithError {
    Real hi, lo, error;
};

template <class Real>
struct Pair {
    Real hi, lo;
};

// The helpers below and the kernel take the lane type as their first template
// parameter, so that each vector form, whose lane type is private to its own
// file (sin_each_template.h), instantiates them privately too: no copy compiled for
// one form's registers can stand in for another's.

// a + b = hi + lo exactly (two-sum, as twoSum for one double).
template <class Lanes, class Real = typename Lanes::Real>
inline Pair<Real> exactSum(Real a, Real b) {
    const Real s = a + b;
    const Real bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a × b = hi + lo exactly (Dekker's product, as twoProduct for one double).
template <class Lanes, class Real = typename Lanes::Real>
inline Pair<Real> dekkerProduct(Real a, Real b) {
    constexpr double kSplitter = 134217729.0; // 2^27 + 1
    const Real p = a * b;
    const Real ta = kSplitter * a, tb = kSplitter * b;
    const Real aHi = ta - (ta - a), bHi = tb - (tb - b);
    const Real aLo = a - aHi, bLo = b - bHi;
    return {p, ((aHi * bHi - p) + aHi * bLo + aLo * bHi) + aLo * bLo};
}

// The operations the kernel needs of a lane type: one double (below) or a
// vector of them (sin_each_template.h).
struct ScalarLanes {
    using Real = double;
    using Integer = int64_t;
    static Integer toBits(Real x) { return std::bit_cast<Integer>(x); }
    static Real fromBits(Integer bits) { return std::bit_cast<Real>(bits); }
    static Real magnitude(Real x) { return x < 0 ? -x : x; }
    static DoubleDouble product(Real a, Real b) { return twoProduct(a, b); }
    static Real tableHi(Integer index) { return kSinOfSteps[index].hi; }
    static Real tableLo(Integer index) { return kSinOfSteps[index].lo; }
};

// The table terms of sin(x + quarterTurns π/2) = A cos r + B sin r for the
// reduction's `index` (the low ten bits of k + quarterTurns 256): odd
// quadrants take cos(jπ/512 + r), so A and B swap and B changes sign;
// quadrants 2 and 3 change the sign of the whole (signY).
template <class Lanes>
struct SineTableTerms {
    typename Lanes::Real aHi, aLo, bHi, bLo;
    typename Lanes::Integer signY;
};

template <class Lanes>
inline SineTableTerms<Lanes> tableTerms(typename Lanes::Integer index) {
    using Integer = typename Lanes::Integer;
    const Integer quadrant = index >> 8, j = index & 255;
    const Integer odd = quadrant & 1;
    const Integer indexA = j + (-odd & (256 - (j << 1)));
    const Integer indexB = 256 - indexA;
    const Integer signB = odd << 63;
    if constexpr (requires { Lanes::tablePair(index); }) { // a form that reads both parts at once
        const auto [aHi, aLo] = Lanes::tablePair(indexA);
        const auto [bHi, bLo] = Lanes::tablePair(indexB);
        return {aHi, aLo, Lanes::fromBits(Lanes::toBits(bHi) ^ signB), Lanes::fromBits(Lanes::toBits(bLo) ^ signB),
                (quadrant >> 1) << 63};
    } else {
        return {Lanes::tableHi(indexA), Lanes::tableLo(indexA),
                Lanes::fromBits(Lanes::toBits(Lanes::tableHi(indexB)) ^ signB),
                Lanes::fromBits(Lanes::toBits(Lanes::tableLo(indexB)) ^ signB), (quadrant >> 1) << 63};
    }
}

// sin(x + quarterTurns π/2) from x's reduction: `index` the low ten bits of
// k + quarterTurns 256 (two's complement), rh + rl within reductionError of
// r = x - k π/512, |r| ≤ π/1024 (1 + 2^-24): the bounds above hold there.
template <class Lanes>
inline PairWithError<typename Lanes::Real> sinOfReduced(typename Lanes::Integer index, typename Lanes::Real rh,
                                                        typename Lanes::Real rl, typename Lanes::Real reductionError) {
    using Real = typename Lanes::Real;
    const auto [aHi, aLo, bHi, bLo, signY] = tableTerms<Lanes>(index);

    const auto [p, pe] = Lanes::product(bHi, rh);
    const auto [h2, h2e] = Lanes::product(rh, rh);
    const Real tcHi = -0.5 * h2;
    const Real tcLo =
        -0.5 * (h2e + 2.0 * (rh * rl)) + (h2 * h2) * (kCosTaylor4 + h2 * (kCosTaylor6 + h2 * kCosTaylor8));
    const auto [a, ae] = Lanes::product(aHi, tcHi);
    const Real ts = h2 * (kSinTaylor3 + h2 * (kSinTaylor5 + h2 * kSinTaylor7));
    const auto [u, ue] = exactSum<Lanes>(aHi, p);
    const auto [v, ve] = exactSum<Lanes>(u, a);
    const Real tsTerm = bHi * (rh * ts);
    const Real small = (((ue + ve) + (ae + pe)) + ((aLo + aHi * tcLo) + aLo * tcHi) + (bLo * rh + bHi * rl)) + tsTerm;

    const Real error = reductionError + Lanes::magnitude(aHi) * kSinTableTermsError +
                       Lanes::magnitude(tsTerm) * kSinSeriesTermError + kSinKernelError;
    return {Lanes::fromBits(Lanes::toBits(v) ^ signY), Lanes::fromBits(Lanes::toBits(small) ^ signY), error};
}

// The reduction of 2^-27 ≤ |x| < 2^20 above: the index of sinOfReduced and
// r = rh + rl, within reductionError.
template <class Lanes>
struct Reduction {
    typename Lanes::Integer index;
    typename Lanes::Real rh, rl, reductionError;
};

template <class Lanes>
inline Reduction<Lanes> reduceSteps(typename Lanes::Real x, int quarterTurns) {
    using Real = typename Lanes::Real;
    using Integer = typename Lanes::Integer;
    const Real shifted = x * kStepsPerRadian + kRoundingShifter;
    const Real k = shifted - kRoundingShifter;
    // k's low bits (two's complement, since 1.5 × 2^52 is a multiple of
    // 1024): the step within the quarter turn and the quarter turn.
    const Integer index = (Lanes::toBits(shifted) + quarterTurns * 256) & 1023;

    const Real r0 = x - k * kPiStep1;
    const auto [s, se] = exactSum<Lanes>(r0, -(k * kPiStep2));
    const auto [rh, rl] = exactSum<Lanes>(s, (se - k * kPiStep3) - k * kPiStep4);
    return {index, rh, rl, Lanes::magnitude(k) * kStepReductionErrorPerStep + kStepReductionError};
}

// sin(x + quarterTurns π/2) for 2^-27 ≤ |x| < 2^20 (quarterTurns 0 or 1).
template <class Lanes>
inline PairWithError<typename Lanes::Real> sinKernel(typename Lanes::Real x, int quarterTurns) {
    const auto [index, rh, rl, reductionError] = reduceSteps<Lanes>(x, quarterTurns);
    return sinOfReduced<Lanes>(index, rh, rl, reductionError);
}

// A first step for 2^-27 ≤ |x| < 2^20: the same reduction and
// y = A + B r + A tc + B r ts, with only A + B rh kept exactly (one exact
// product and one exact sum) and the rest in doubles, the largest term
// (A tc) added last: error within |hi| 2^-66 beside r's.
//
// |y| ≥ 0.499 |A| and |y| ≥ 0.999 |B r| where A ≠ 0 (then |A| ≥ sin(π/512)
// and y is the sine of an angle π/1024 (1 - 2^-24) or more from a multiple
// of π); where A = 0, B = ±1, y = ±(r + r ts) and every error below is
// relative to r. Errors, besides r's (moved by at most 1.01 times):
//   - tc = -rh²/2 - rh rl + rh⁴/24 - rh⁶/720 with rh² rounded: below
//     2^-50.9 |tc| ≤ 2^-68.6 |A| (|tc| ≤ 2^-17.7), the series from r⁸ below
//     2^-82 |A|; the product A tc 2^-70.7 |A|; the last addition 2^-53 of
//     the sum, below 2^-70.6 |A| + 2^-80;
//   - ts = -rh²/6 + rh⁴/120 - rh⁶/5040 and the product by B rh: below
//     2^-50.5 |B r ts| ≤ 2^-69.8 |B r| (the series from r⁸ below 2^-85 |r|);
//   - A's second part times tc, left out: 2^-70.7 |A|; the other terms (the
//     exact sum's and product's remainders, A's and B's second parts, B rl)
//     and their sums: below 2^-80.
// So below 2^-66.4 |hi| ≤ 2^-66 |hi| (|hi| ≥ |y| (1 - 2^-16);
// math/bounds/sin_cos.sollya).
template <class Lanes>
inline PairWithError<typename Lanes::Real> sinFirstOfReduced(typename Lanes::Integer index, typename Lanes::Real rh,
                                                             typename Lanes::Real rl,
                                                             typename Lanes::Real reductionError) {
    using Real = typename Lanes::Real;
    const auto [aHi, aLo, bHi, bLo, signY] = tableTerms<Lanes>(index);

    const auto [p, pe] = Lanes::product(bHi, rh);
    const Real h2 = rh * rh;
    const Real tc = h2 * (-0.5 + h2 * (kCosTaylor4 + h2 * kCosTaylor6)) - rh * rl;
    const Real ts = h2 * (kSinTaylor3 + h2 * (kSinTaylor5 + h2 * kSinTaylor7));
    const Real u = aHi + p, ue = p - (u - aHi); // exact: |aHi| ≥ |p| or aHi = 0
    const Real small = ((((ue + pe) + aLo) + (bLo * rh + bHi * rl)) + bHi * (rh * ts)) + aHi * tc;
    return {Lanes::fromBits(Lanes::toBits(u) ^ signY), Lanes::fromBits(Lanes::toBits(small) ^ signY),
            reductionError * 1.01 + Lanes::magnitude(u) * kSinFirstError};
}

template <class Lanes = ScalarLanes>
PairWithError<double> sinFirst(double x, int quarterTurns) {
    const auto [index, rh, rl, reductionError] = reduceSteps<Lanes>(x, quarterTurns);
    return sinFirstOfReduced<Lanes>(index, rh, rl, reductionError);
}

// sin(x + quarterTurns π/2) for 2^20 ≤ |x| < 2^1024, one double: x reduced
// in doubles (Payne and Hanek's method with exact products), r to within
// 2^-97.
//
// x = M 2^E with an integer M < 2^53 (E ≥ -32), M = m0 2^48 + m1 2^24 + m2
// in 24-bit digits, and 1/(2π) = Σ D_j 2^(-24(j + 1)) (kTurnDigits). Then
// y = x 512/π = 1024 x/(2π) = Σ_s c_s u_s with c_s = Σ_i m_i D_(s-i) and
// u_s = 2^(E + 34 - 24 s): each c_s is an exact sum of exact products (an
// integer below 3 × 2^48) and c_s u_s is exact. Only y mod 1024 counts (1024
// steps make 2π), so the columns with u_s ≥ 1024 are left out: the first
// kept, s0 = (E + 48)/24, has 2^-14 ≤ u ≤ 2^9, and t_n = c_(s0+n) u_(s0+n)
// < 2^(58.6 - 24n). Seven are kept; the rest add below 2^-109.4.
// t0, t1 and t2 are reduced mod 1024 exactly (t - 1024 round(t/1024) is a
// multiple of t's unit no larger than t), the first two summed exactly
// (multiples of 2^-38 below 1024) into a; k is the nearest integer to
// a + b + t3 as summed, so f = y - k, exact as (a - k) + b + t3 + t4 + …,
// lies within 1/2 + 2^-37. (a - k) + b + t3 is kept exactly by two exact
// sums, below 1; the rest, below 2^-37.2, in doubles: f errs by below
// 2^-106 + 2^-91 + 2^-115 + 2^-91 + 2^-109.4 < 2^-89.9 steps, r = f π/512 by
// 2^-97.25 and by 2^-111 more for the product by π/512 (a pair to 2^-109
// relative, the small products' roundings, fl × the second part left out).
inline PairWithError<double> sinLargeKernel(double x, int quarterTurns) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1075;
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const double m0 = static_cast<double>(static_cast<uint32_t>(mantissa >> 48));
    const double m1 = static_cast<double>(static_cast<uint32_t>(mantissa >> 24) & 0xFFFFFF);
    const double m2 = static_cast<double>(static_cast<uint32_t>(mantissa) & 0xFFFFFF);
    const int s0 = (e + 48) / 24;
    const double* d = kTurnDigits + s0; // d[n + 2 - i] = D_(s0 + n - i)
    double t[7];
    double unit = powerOfTwo(e + 34 - 24 * s0);
    for (int n = 0; n < 7; ++n) {
        t[n] = (m0 * d[n + 2] + m1 * d[n + 1] + m2 * d[n]) * unit;
        unit *= 0x1p-24;
    }
    auto modulo1024 = [](double v) { return v - 1024 * ((v * 0x1p-10 + kRoundingShifter) - kRoundingShifter); };
    const double a = modulo1024(t[0]) + modulo1024(t[1]);
    const double b = modulo1024(t[2]);
    const double k = (((a + b) + t[3]) + kRoundingShifter) - kRoundingShifter;
    const auto [f1, f1e] = twoSum(a - k, b);
    const auto [f2, f2e] = twoSum(f1, t[3]);
    const auto [fh, fl] = twoSum(f2, ((f1e + f2e) + t[4]) + (t[5] + t[6]));
    const auto [p, pe] = twoProduct(fh, kPiStepHi);
    const auto [rh, rl] = twoSum(p, pe + (fh * kPiStepLo + fl * kPiStepHi));
    // sin and the step count are odd in x.
    const int steps = static_cast<int>(k);
    const bool negative = x < 0;
    const int64_t index = ((negative ? -steps : steps) + quarterTurns * 256) & 1023;
    return sinOfReduced<ScalarLanes>(index, negative ? -rh : rh, negative ? -rl : rl, kLargeReductionError);
}

} // namespace crmath::detail
