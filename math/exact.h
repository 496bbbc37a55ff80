// The exact evaluations: each gives the correctly rounded result for every
// argument it is given, by Ziv's method — evaluate with n digits and a proven
// error bound, and if the interval that bound allows does not round to one
// double, evaluate again with twice the digits. The fast evaluations hand
// over the rare arguments their own rounding test cannot settle.
#pragma once

#include <cstdint>

namespace crmath::detail {

double exactSin(double x); // x finite
double exactCos(double x); // x finite
double exactExp(double x); // x finite, -746 < x < 710
double exactLog(double x); // x finite and positive
// x and y finite and non-zero, x ≠ 1; x < 0 only with an integer y.
double exactPow(double x, double y);

// How many exact evaluations this process has made (of all five), and how
// many times a first step could not settle the result and the longer
// evaluation followed, for the benchmarks' fall-back rates (modulo 2^32).
uint32_t exactEvaluations();
uint32_t secondSteps();
void countSecondStep();

// The exact evaluations' ceiling (see exact.cpp): how many reached their last
// precision without settling the result, which must never happen (tests
// check), and the most 32-bit digits any evaluation has tried (beside its
// guard digit; 0 while every one settled with the first, 4).
uint32_t exactEvaluationsAtCeiling();
uint32_t exactDeepestDigits();

} // namespace crmath::detail
