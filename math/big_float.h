// The working format of the exact evaluations: binary floating-point numbers
// of up to kMaxDigits 32-bit digits, on 32 × 32 → 64-bit integer products
// alone, so that every compiler and word size (i686 and MinGW have no 128-bit
// integers) computes the same digits.
//
// A number is (-1)^negative × 0.d[0] d[1] … d[n-1] × 2^exponent in base 2^32,
// with d[0] ≥ 2^31 unless every digit is 0 (the number is zero). Every
// operation below keeps `n` digits of its exact result and drops the rest
// (truncation toward zero), so it errs by less than one unit of its last
// digit: a relative error below 2^(1 - 32n).
#pragma once

#include <cstdint>

namespace crmath::detail {

struct BigFloat {
    static constexpr int kMaxDigits = 72;
    int n = 0;
    bool negative = false;
    int32_t exponent = 0;
    uint32_t d[kMaxDigits];

    bool isZero() const { return n == 0 || d[0] == 0; }
};

// x exactly (n ≥ 2).
BigFloat bigFromDouble(double x, int n);
// value × 2^exponent exactly, for an unsigned value (n ≥ 2).
BigFloat bigFromInteger(uint64_t value, int32_t exponent, int n);
// 0.digits[0] digits[1] … digits[count-1] × 2^exponent, normalised and cut
// to n digits (the first digits may be 0).
BigFloat bigFromDigits(const uint32_t* digits, int count, int32_t exponent, int n);

// a + b and a - b, kept to n digits. Besides the truncation of the result,
// bits of the smaller operand more than n + 2 digits below the larger one's
// first digit are dropped: the error is below
// 2^(1 - 32n) |result| + 2^(1 - 32(n + 2)) max(|a|, |b|).
BigFloat add(const BigFloat& a, const BigFloat& b, int n);
BigFloat subtract(const BigFloat& a, const BigFloat& b, int n);
// a × b, a × m and a ÷ m for a small unsigned m > 0, kept to n digits.
BigFloat multiply(const BigFloat& a, const BigFloat& b, int n);
BigFloat multiplySmall(const BigFloat& a, uint32_t m, int n);
BigFloat divideSmall(const BigFloat& a, uint32_t m, int n);
// a × 2^k, exact.
BigFloat scaled(BigFloat a, int32_t k);
BigFloat negated(BigFloat a);

// The number nearest to a in double precision, ties to even, with the
// subnormal range and overflow to infinity as IEEE 754 defines them.
double roundToDouble(const BigFloat& a);

// Ziv's rounding test. When the value approximated by v lies within a
// relative distance 2^-bits of v (bits ≤ 32 v.n - 3), and every number in
// that interval rounds to the same double, writes that double to `result`
// and answers true.
bool roundsUniquely(const BigFloat& v, int bits, double& result);

} // namespace crmath::detail
