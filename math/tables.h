// Constants and tables of the correctly rounded functions, written by
// math/generate_tables.py from exact integer arithmetic.
#pragma once

#include <cstdint>

#include "double_double.h"

namespace crmath::detail {

// Digits of 2/π for the reduction of sine and cosine arguments, enough for
// the largest double with the precision of the last exact evaluation.
inline constexpr int kTwoOverPiCount = 160;
extern const uint32_t kTwoOverPiDigits[kTwoOverPiCount];
// π/2 and ln 2 as numbers of the exact evaluations (see big_float.h).
inline constexpr int kConstantCount = 72;
extern const uint32_t kHalfPiDigits[kConstantCount];
extern const uint32_t kLn2Digits[kConstantCount];
// 1/(2π) = Σ D[j + 2] 2^(-24(j + 1)) for the reduction of large sine and
// cosine arguments in doubles: each digit D an integer below 2^24 held as a
// double, D[0] = D[1] = 0.
inline constexpr int kTurnDigitCount = 52;
extern const double kTurnDigits[kTurnDigitCount];

// sin(j π/512), j = 0 … 256; cos(j π/512) is entry 256 - j.
extern const DoubleDouble kSinOfSteps[257];
// 2^(j/64), j = 0 … 63.
extern const DoubleDouble kTwoToSixtyFourths[64];
// The logarithm's table, for i = -kLogFirst … kLogLast (entry i + kLogFirst):
// c_i, 1/(1 + i/128) rounded to nearest in 19 significant bits (a multiple
// of 2^-18 above 1, of 2^-19 below; c_0 = 1), and -log(c_i).
inline constexpr int kLogFirst = 38, kLogLast = 54;
extern const double kLogInverses[kLogFirst + kLogLast + 1];
extern const DoubleDouble kLogOfInverses[kLogFirst + kLogLast + 1];

} // namespace crmath::detail
