// The bits of a double, and what the functions read from them: powers of
// two, whole numbers, the parts of a number. Bit operations only, so no
// platform's library takes part.
#pragma once

#include <cstdint>
#include <cstring>

namespace crmath::detail {

inline uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline double magnitude(double x) { return x < 0 ? -x : x; }

inline double fromBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

inline constexpr double kRoundingShifter = 0x1.8p52; // (t + 1.5 × 2^52) - 1.5 × 2^52 rounds t to an integer

// 2^k for -1022 ≤ k ≤ 1023.
inline double powerOfTwo(int k) { return fromBits(static_cast<uint64_t>(k + 1023) << 52); }

// The unbiased exponent of a finite non-zero double's leading bit, as if
// subnormal numbers were normal (-1023 for all of them).
inline int exponentOf(double x) { return static_cast<int>((bitsOf(x) >> 52) & 0x7FF) - 1023; }

// y finite.
inline bool isInteger(double y) {
    const int e = exponentOf(y);
    if (e >= 52) return true;
    if (e < 0) return y == 0;
    return (bitsOf(y) & ((uint64_t{1} << (52 - e)) - 1)) == 0;
}

inline bool isOddInteger(double y) {
    const int e = exponentOf(y);
    if (e < 0 || e > 52 || !isInteger(y)) return false;
    return e == 0 || ((bitsOf(y) >> (52 - e)) & 1);
}

// x = mantissa × 2^exponent with 1 ≤ mantissa < 2, for finite x > 0.
struct Parts {
    double mantissa;
    int exponent;
};

inline Parts partsOf(double x) {
    int shift = 0;
    if (exponentOf(x) == -1023) { // subnormal: scaled by 2^64, exactly
        x *= 0x1p64;
        shift = 64;
    }
    const uint64_t bits = bitsOf(x);
    return {fromBits((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52)), exponentOf(x) - shift};
}

} // namespace crmath::detail
