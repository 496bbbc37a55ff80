// The project's correctly rounded sine, cosine, exponential, logarithm and
// power. Each returns the double nearest to the exact mathematical value
// (ties to even) for every double argument, with the special values of IEEE
// 754 and C99 (NaN, infinities, signed zeros). They are computed from the
// basic operations alone (+ − × ÷ √ and bit operations; no fused
// multiply-add is required, no x87 arithmetic, no platform library), so every
// processor, word size, compiler and operating system gives the same bits.
// Where an x86-64 processor has fused multiply-add, a form that forms its
// exact products with it runs instead: the same pairs, so the same bits.
//
// How: a fast evaluation with a proven error bound and Ziv's rounding test
// (sin_cos_kernel.h, exp_log.cpp); for the rare arguments the test cannot
// settle, an exact evaluation with as many digits as it takes (exact.cpp).
#pragma once

#include <cstddef>

namespace crmath {

double sin(double x);
double cos(double x);
double exp(double x);
double log(double x);
double pow(double x, double y);

// result[i] = sin(x[i]) for i < count, the same bits as sin, computed several
// at a time with the widest registers this processor has. x and result may
// be the same array.
void sinOfEach(const double* x, double* result, size_t count);

} // namespace crmath
