// The fast evaluations of the exponential and the logarithm (exp_log.cpp),
// each a pair hi + lo with a bound on its error; the power combines them.
#pragma once

#include "bits.h"
#include "double_double.h"
#include "tables.h"

namespace crmath::detail {

// e^(th + tl) = (hi + lo) × 2^scale within error × 2^scale, for
// -746.2 ≤ th ≤ 709.79 and |tl| ≤ 2^-15.5 |th| + 2^-53 |th| (the power's
// second part of y log|x| is no larger). hi lies in [0.97, 2.03].
// expFirst quickly to within about 2^-65 |hi|, expPair to within 2^-73 |hi|,
// each and 2^-52 |tl| |hi| more.
struct ExpPair {
    double hi, lo, error;
    int scale;
};
ExpPair expPair(double th, double tl);

// log x = hi + lo within error, for finite x > 0, x ≠ 1: logFirst quickly
// to within 2^-64 |hi|, logPair to within 2^-49 of its r³ term and about
// 2^-92 more (2^-65 |hi| at worst, about 2^-72 |hi| where x ≥ 2 or x < 1/2).
struct LogPair {
    double hi, lo, error;
};
LogPair logPair(double x);

// Where e^x is settled without evaluation, or needs the exact evaluation:
// beyond kExpOverflow it rounds to infinity, below kExpUnderflow to zero
// (ln(2^1024 (1 - 2^-54)) = 709.78…, ln(2^-1075) = -745.13…); below
// kExpNormal it lies below 2^-1021, where the doubles are evenly spaced, and
// above kExpLargest the overflow is near.
inline constexpr double kExpOverflow = 709.79;
inline constexpr double kExpUnderflow = -745.14;
inline constexpr double kExpNormal = -708.3;
inline constexpr double kExpLargest = 709.78;

// The first steps and the reductions they share with the longer
// evaluations, inline so that the functions keep them in registers.

inline constexpr double kSixtyFourthsPerLn2 = 0x1.71547652b82fep6; // 64/ln 2
// ln 2/64 in pieces: the first two with 36 significant bits, so that k times
// them is exact for |k| < 2^17.
inline constexpr double kLn2Step1 = 0x1.62e42fefa0000p-7;
inline constexpr double kLn2Step2 = 0x1.cf79abc9e0000p-46;
inline constexpr double kLn2Step3 = 0x1.d9cc01f97b57ap-85;
// ln 2 in two pieces: the first with 42 significant bits, so that e times it
// is exact for |e| < 2^11.
inline constexpr double kLn2High = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Low = 0x1.ef35793c76730p-45;
inline constexpr double kSqrt2 = 0x1.6a09e667f3bcdp0;

// The Taylor coefficients at 0 of e^r (1/k!, rounded to nearest), for
// |r| < 2^-7.5.
inline constexpr double kExpTaylor3 = 0x1.5555555555555p-3;  // 1/3!
inline constexpr double kExpTaylor4 = 0x1.5555555555555p-5;  // 1/4!
inline constexpr double kExpTaylor5 = 0x1.1111111111111p-7;  // 1/5!
inline constexpr double kExpTaylor6 = 0x1.6c16c16c16c17p-10; // 1/6!
inline constexpr double kExpTaylor7 = 0x1.a01a01a01a01ap-13; // 1/7!
inline constexpr double kExpTaylor8 = 0x1.a01a01a01a01ap-16; // 1/8!
// The Taylor coefficients at 0 of log(1 + r) ((-1)^(k+1)/k, rounded to
// nearest), for |r| < 2^-7.4.
inline constexpr double kLogTaylor3 = 0x1.5555555555555p-2;   // 1/3
inline constexpr double kLogTaylor4 = -0x1p-2;                // -1/4
inline constexpr double kLogTaylor5 = 0x1.999999999999ap-3;   // 1/5
inline constexpr double kLogTaylor6 = -0x1.5555555555555p-3;  // -1/6
inline constexpr double kLogTaylor7 = 0x1.2492492492492p-3;   // 1/7
inline constexpr double kLogTaylor8 = -0x1p-3;                // -1/8
inline constexpr double kLogTaylor9 = 0x1.c71c71c71c71cp-4;   // 1/9
inline constexpr double kLogTaylor10 = -0x1.999999999999ap-4; // -1/10
inline constexpr double kLogTaylor11 = 0x1.745d1745d1746p-4;  // 1/11
inline constexpr double kLogTaylor12 = -0x1.5555555555555p-4; // -1/12

// The error bounds of the evaluations below, each derived anew by
// math/bounds/exp.sollya and math/bounds/log.sollya (./fx test checks the
// values here against them).
inline constexpr double kExpReductionError = 0x1p-111;   // bound: of r, besides
inline constexpr double kExpReductionLowError = 0x1p-52; // bound: of r, per unit of |tl|
inline constexpr double kExpFirstError = 0x1p-65;        // bound: per unit of |hi|, besides r's part from tl
inline constexpr double kExpPairError = 0x1p-73;         // bound: per unit of |hi|, besides r's
inline constexpr double kLogFirstError = 0x1p-64;        // bound: per unit of |hi|
inline constexpr double kLogSeriesError = 0x1p-49;       // bound: per unit of |t3|
inline constexpr double kLogTailError = 0x1p-92;         // bound: per unit of |rh| + |e|
inline constexpr double kLogSumError = 0x1p-99;          // bound: per unit of |s1| + |s3|

// e^t = 2^(k/64) e^r with k = th 64/ln 2 rounded, r = t - k ln 2/64,
// |r| ≤ ln 2/128 + 2^-43 < 2^-7.5 where tl = 0; 2^(k/64) = 2^scale 2^(j/64)
// from the table. r is kept as a pair to within 2^-111 + 2^-53 |tl| (the
// pieces of ln 2/64 beyond the third leave below 2^-137 |k|). A tl moves r by
// as much: the bounds below, derived for tl = 0, then grow by at most
// 2^-53.2 |tl| |hi| (they grow with |r| and are convex in it; the power's
// |tl| ≤ 2^-5.9), which the 2^-52 |tl| |hi| both keep covers
// (math/bounds/exp.sollya).
// e^r - 1 = r + r²/2 + t3, r + rh²/2 exactly as a pair and
// t3 = r³(1/6 + … + r⁵/8!) in doubles: |t3| < 2^-25.2, its error below
// 2^-50.6 |t3| (the series beyond r⁸ below 2^-86). With the last sums and the
// product by the table pair the error is below 2^-73.5 of the result.
struct ExpReduction {
    double rh, rl;
    int j, scale;
};

// kWithLow false: for tl = 0, whose sum would only turn a -0 into +0 (and
// add a rounding's wait before rh).
template <bool kWithLow = true>
inline ExpReduction reduceExp(double th, double tl) {
    const double shifted = th * kSixtyFourthsPerLn2 + kRoundingShifter;
    const double k = shifted - kRoundingShifter;
    // k from shifted's low bits (1.5 × 2^52 + k exactly, |k| < 2^17), two's
    // complement: sooner than converting k.
    const auto kInteger = static_cast<int32_t>(static_cast<uint32_t>(bitsOf(shifted)));
    const int j = kInteger & 63;
    const int scale = kInteger >> 6; // (k - j)/64

    const double r0 = th - k * kLn2Step1;
    const auto [s, se] = twoSum(r0, -(k * kLn2Step2));
    const double low = se - k * kLn2Step3;
    const auto [rh, rl] = twoSum(s, kWithLow ? low + tl : low);
    return {rh, rl, j, scale};
}

// The first step: the reduction of expPair, then
// 2^(j/64) e^r = T + T rh + T (rl (1 + rh) + q), q = rh²(1/2 + rh/6 + … +
// rh⁵/7!) in doubles, with T + T.hi rh kept exactly (one exact product and a
// fast two-sum, |T rh| < |T|). Errors, relative to the result (at least
// 0.99 T): q's, 2^-51.2 |q| ≤ 2^-67.2 (rh² rounded, the sums and
// products; |q| ≤ 2^-16), the series from r⁸ 2^-75.3, the terms left out
// (rl², rl q) below 2^-76; the products by T and the last addition of
// lo, 2^-69 and 2^-68; the table pair's 2^-106 and the other sums' 2^-104;
// r's error 2^-111 + 2^-52 |tl|. So within (2^-65 + 2^-52 |tl|) |hi|.
template <class Lanes = DekkerProduct, bool kWithLow = true>
inline ExpPair expFirst(double th, double tl) {
    const auto [rh, rl, j, scale] = reduceExp<kWithLow>(th, tl);
    const double h2 = rh * rh;
    const double q = h2 * ((0.5 + rh * kExpTaylor3) +
                           h2 * ((kExpTaylor4 + rh * kExpTaylor5) + h2 * (kExpTaylor6 + rh * kExpTaylor7)));
    const DoubleDouble table = kTwoToSixtyFourths[j];
    const auto [a, ae] = Lanes::product(table.hi, rh);
    const auto [v, ve] = fastTwoSum(table.hi, a);
    const double lo = ((ve + ae) + (table.lo + table.lo * rh) + table.hi * (rl + rh * rl)) + table.hi * q;
    return {v, lo, magnitude(v) * (kExpFirstError + kExpReductionLowError * magnitude(tl)), scale};
}

// The reduction both logarithms share (see logPair): x = m 2^e, the table
// entry i and r = rh + rl = m c_i - 1 exactly.
struct LogReduction {
    double e, rh, rl;
    int i;
};

// m and e from the bits, without a branch on m: subtracting the bits of the
// first double above √2/2 carries into the exponent field exactly where
// m > √2 (the fraction of x's bits exceeds that of √2), so the field's
// difference is e, and x's bits less e in that field are m's.
inline LogReduction reduceLog(double x) {
    int shift = 0;
    if (x < 0x1p-1022) { // subnormal: scaled by 2^64, exactly
        x *= 0x1p64;
        shift = 64;
    }
    const uint64_t bits = bitsOf(x);
    const uint64_t aboveHalfSqrt2 = bitsOf(kSqrt2) + 1 - (uint64_t{1} << 52);
    const uint64_t field = (bits - aboveHalfSqrt2) & (uint64_t{0xFFF} << 52);
    const uint64_t mantissaBits = bits - field;
    const double mantissa = fromBits(mantissaBits);
    const int e = static_cast<int>(static_cast<int64_t>(bits - aboveHalfSqrt2) >> 52) - shift;
    // i = (m - 1) 128 rounded to nearest, ties to even, from m's bits (sooner
    // than in doubles): m - 1 = d 2^-52 where m ≥ 1 and d 2^-53 where m < 1,
    // for d = m's bits less 1's; q = d/2^s rounded down, and one more where
    // the remainder is above half or half with q odd.
    const auto d = static_cast<int64_t>(mantissaBits - bitsOf(1.0));
    const int s = d < 0 ? 46 : 45;
    const int64_t q = d >> s;
    const int i = static_cast<int>((d + (int64_t{1} << (s - 1)) - 1 + (q & 1)) >> s) + kLogFirst;
    const double c = kLogInverses[i];
    const double mHigh = fromBits(mantissaBits & ~((uint64_t{1} << 20) - 1));
    const double mLow = mantissa - mHigh;
    const auto [rh, rl] = twoSum(mHigh * c - 1, mLow * c);
    return {static_cast<double>(e), rh, rl, i};
}

// The first step: the reduction of logPair, log(1 + r) = r - r²/2 + t3 with
// t3 = r³(1/3 - r/4 + … + r⁶/9) in doubles; the terms beyond r⁹ add below
// 2^-77.2 (|r| < 2^-7.4). rh² is exact as a pair; log(1 + rh + rl) is
// log(1 + rh) + rl(1 - rh) within |rl| (|rh| + |rl|)²/(1 - |r|) + rl²,
// below 2^-75.5 (|rl| ≤ 2^-53 |rh|). The sums
// e ln 2_hi + (-log c).hi, + rh, - rh²/2 are exact as fast two-sums (each
// first term is at least the second in size or zero: |e ln 2| ≥ 0.69 >
// |log c|, |log c| ≥ 2^-7.01 > |r| for i ≠ 0, |r| > r²/2). Errors:
//   - t3: P = 1/3 - … in doubles errs by below 2^-51.7 relative (1/3
//     rounded, two additions; the rest below 2^-17 of it), r², r³ and the
//     product by P by 2^-53 each: below 2^-50.55 |t3|, and |t3| ≤ 2^-23.7
//     |r|³/2^-22.2, so below 2^-52.1 |r|³ ≤ 2^-74 absolute;
//   - the series' tail and the coefficients' roundings: 2^-77.2; rl's
//     part beyond rl(1 - rh): 2^-75.5;
//   - the last addition, of t3 to the rest of lo: 2^-53 |lo|, below
//     2^-76.7; the other sums in lo, e ln 2's second piece and the table
//     pair: below 2^-84 |log x|.
// Against |log x|: for e = 0, i = 0, r = m - 1 exactly with |r| ≤ 2^-8 and
// |log x| ≥ 0.99 |r|, every error above is below 2^-67 |log x|; for e = 0,
// i ≠ 0, |m - 1| ≥ 1/256 so |log x| ≥ 2^-8.01 and the errors sum to below
// 2^-65.8 |log x|; for e ≠ 0, |log x| ≥ 0.34 and they are far smaller. So
// the error is below 2^-65.7 |hi| ≤ 2^-64 |hi| (|lo| ≤ 2^-16 |log x|).
template <class Lanes = DekkerProduct>
inline LogPair logFirst(double x) {
    const auto [ed, rh, rl, i] = reduceLog(x);
    const auto [h2, h2e] = Lanes::product(rh, rh);
    const double p =
        (kLogTaylor3 + kLogTaylor4 * rh) +
        h2 * ((kLogTaylor5 + kLogTaylor6 * rh) + h2 * ((kLogTaylor7 + kLogTaylor8 * rh) + h2 * kLogTaylor9));
    const double t3 = (h2 * rh) * p;
    const DoubleDouble logInverse = kLogOfInverses[i];
    const auto [s1, s1e] = fastTwoSum(ed * kLn2High, logInverse.hi);
    const auto [s2, s2e] = fastTwoSum(s1, rh);
    const auto [s3, s3e] = fastTwoSum(s2, -0.5 * h2);
    const double lo = (((s1e + s2e) + s3e) + (ed * kLn2Low + logInverse.lo) + (rl - (0.5 * h2e + rh * rl))) + t3;
    return {s3, lo, magnitude(s3) * kLogFirstError};
}

} // namespace crmath::detail
