// The fast evaluations of the exponential and the logarithm (exp_log.cpp),
// each a pair hi + lo with a bound on its error; the power combines them.
#pragma once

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
ExpPair expFirst(double th, double tl);
ExpPair expPair(double th, double tl);

// log x = hi + lo within error, for finite x > 0, x ≠ 1: logFirst quickly
// to within 2^-64 |hi|, logPair to within 2^-49 of its r³ term and about
// 2^-92 more (2^-65 |hi| at worst, about 2^-72 |hi| where x ≥ 2 or x < 1/2).
struct LogPair {
    double hi, lo, error;
};
LogPair logFirst(double x);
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

} // namespace crmath::detail
