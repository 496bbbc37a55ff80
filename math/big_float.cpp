/*
 * Implements the BigFloat arithmetic by forming each result in a wider digit array, exactly or
 * with only the documented low bits dropped, and handing it to normalised, which skips leading
 * zero digits, shifts the first set bit to the top of d[0] and truncates to n digits. Addition and
 * subtraction go through sumOf, which orders the operands by magnitude so that combine can align
 * the smaller one and add or subtract. Multiplication and division by small integers work digit by
 * digit with 64-bit intermediates. roundToDouble turns a result into a double, and roundsUniquely
 * applies it to both ends of an error interval.
 */
#include "big_float.h"

#include <cstring>

#include "bits.h"

namespace crmath::detail {

namespace {

// Counts left shifts until the top bit is set; normalised calls it only with a non-zero digit.
int leadingZeros32(uint32_t v) {
    int count = 0;
    while (!(v & 0x80000000u)) {
        v <<= 1;
        ++count;
    }
    return count;
}

// The number 0.wide[0] wide[1] … wide[count-1] × 2^exponent, normalised and
// cut to n digits; `wide` is the exact magnitude.
BigFloat normalised(const uint32_t* wide, int count, int32_t exponent, bool negative, int n) {
    BigFloat out;
    out.n = n;
    out.negative = negative;
    int first = 0;
    while (first < count && wide[first] == 0) ++first;
    if (first == count) {
        std::memset(out.d, 0, sizeof(uint32_t) * static_cast<size_t>(n));
        out.negative = false;
        out.exponent = 0;
        return out;
    }
    // Example: wide = {0, 0x00010000} with exponent 64 is 2^16; first = 1 and shift = 15 give
    // exponent 64 - 32 - 15 = 17, and d[0] = 0x80000000 is 0.5 × 2^17.
    const int shift = leadingZeros32(wide[first]);
    out.exponent = exponent - 32 * first - shift;
    for (int i = 0; i < n; ++i) {
        const int at = first + i;
        // Digits past count read as zero, and low supplies the bits shifted in from the next
        // digit; shift 0 is handled apart because a 32-bit shift is undefined.
        const uint32_t high = at < count ? wide[at] : 0;
        const uint32_t low = at + 1 < count ? wide[at + 1] : 0;
        out.d[i] = shift == 0 ? high : (high << shift) | (low >> (32 - shift));
    }
    return out;
}

// Compares magnitudes: -1, 0 or 1 for |a| < |b|, |a| = |b|, |a| > |b|.
int compareMagnitudes(const BigFloat& a, const BigFloat& b) {
    // Zero orders below every non-zero number.
    if (a.isZero() || b.isZero()) return a.isZero() ? (b.isZero() ? 0 : -1) : 1;
    // Since d[0] ≥ 2^31 in both, the larger exponent means the larger magnitude; the digits matter
    // only when the exponents are equal, and a shorter number's missing digits count as 0.
    if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
    const int count = a.n > b.n ? a.n : b.n;
    for (int i = 0; i < count; ++i) {
        const uint32_t x = i < a.n ? a.d[i] : 0, y = i < b.n ? b.d[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

BigFloat truncated(const BigFloat& a, int n) { return normalised(a.d, a.n, a.exponent, a.negative, n); }

// |a| ± |b| with the sign of a, for |a| ≥ |b|.
BigFloat combine(const BigFloat& a, const BigFloat& b, bool subtractMagnitudes, int n) {
    // One leading digit for a carry, then n + 2 digits of the larger operand.
    constexpr int kWidest = BigFloat::kMaxDigits + 3;
    const int width = n + 2;
    uint32_t x[kWidest] = {}, y[kWidest] = {};
    // x[0] stays 0 to take a carry, and digits of a beyond width are dropped.
    for (int i = 0; i < a.n && i < width; ++i) x[1 + i] = a.d[i];
    const int32_t shift = a.exponent - b.exponent; // ≥ 0
    // Example: shift 40 gives digitShift 1 and bitShift 8, so b.d[0] lands in y[2] shifted right
    // by 8 and its low 8 bits go to the top of y[3].
    const int32_t digitShift = shift / 32, bitShift = shift % 32;
    for (int i = 0; i < b.n; ++i) {
        const int at = 1 + i + digitShift;
        if (at > width) break;
        if (bitShift == 0) {
            y[at] |= b.d[i];
        } else {
            y[at] |= b.d[i] >> bitShift;
            if (at + 1 <= width) y[at + 1] |= b.d[i] << (32 - bitShift);
        }
    }
    if (subtractMagnitudes) {
        int64_t borrow = 0;
        for (int i = width; i >= 0; --i) {
            int64_t t = static_cast<int64_t>(x[i]) - y[i] - borrow;
            borrow = t < 0;
            // Adding 2^32 back turns a negative difference into the borrowed digit.
            x[i] = static_cast<uint32_t>(t + (borrow << 32));
        }
    } else {
        uint64_t carry = 0;
        for (int i = width; i >= 0; --i) {
            const uint64_t t = static_cast<uint64_t>(x[i]) + y[i] + carry;
            x[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    // The extra leading digit x[0] puts the array's binary point one digit above a's, hence
    // exponent + 32.
    return normalised(x, width + 1, a.exponent + 32, a.negative, n);
}

BigFloat sumOf(const BigFloat& a, const BigFloat& b, bool bNegative, int n) {
    if (b.isZero()) return truncated(a, n);
    BigFloat bSigned = b;
    // b's sign is replaced by bNegative, so subtract is add with b's sign flipped.
    bSigned.negative = bNegative;
    if (a.isZero()) return truncated(bSigned, n);
    const bool opposite = a.negative != bNegative;
    const int order = compareMagnitudes(a, b);
    // Equal magnitudes with opposite signs give an exact positive zero.
    if (opposite && order == 0) return bigFromInteger(0, 0, n);
    // The larger magnitude goes first, as combine requires, and its sign becomes the result's.
    return order >= 0 ? combine(a, bSigned, opposite, n) : combine(bSigned, a, opposite, n);
}

} // namespace

BigFloat bigFromInteger(uint64_t value, int32_t exponent, int n) {
    // 0.wide × 2^64 equals value; for value 1, exponent 0, normalised gives first 1, shift 31,
    // exponent 1, i.e. 0.5 × 2^1.
    uint32_t wide[2] = {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
    return normalised(wide, 2, exponent + 64, false, n);
}

BigFloat bigFromDouble(double x, int n) {
    const uint64_t bits = bitsOf(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= uint64_t{1} << 52;
    // Subnormal doubles (biased 0) have no hidden bit and share biased 1's scale; for 1.0,
    // mantissa 2^52 with exponent 1023 - 1075 = -52.
    BigFloat out = bigFromInteger(mantissa, (biased == 0 ? 1 : biased) - 1075, n);
    // A negative zero comes out as positive zero.
    out.negative = (bits >> 63) != 0 && !out.isZero();
    return out;
}

BigFloat bigFromDigits(const uint32_t* digits, int count, int32_t exponent, int n) {
    return normalised(digits, count, exponent, false, n);
}

BigFloat add(const BigFloat& a, const BigFloat& b, int n) { return sumOf(a, b, b.negative, n); }

BigFloat subtract(const BigFloat& a, const BigFloat& b, int n) { return sumOf(a, b, !b.negative, n); }

BigFloat multiply(const BigFloat& a, const BigFloat& b, int n) {
    if (a.isZero() || b.isZero()) return bigFromInteger(0, 0, n);
    uint32_t product[2 * BigFloat::kMaxDigits] = {};
    for (int i = a.n - 1; i >= 0; --i) {
        uint64_t carry = 0;
        for (int j = b.n - 1; j >= 0; --j) {
            // t ≤ (2^32 - 1)^2 + 2(2^32 - 1) = 2^64 - 1, so it never overflows.
            const uint64_t t = static_cast<uint64_t>(a.d[i]) * b.d[j] + product[i + j + 1] + carry;
            product[i + j + 1] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        product[i] = static_cast<uint32_t>(carry);
    }
    return normalised(product, a.n + b.n, a.exponent + b.exponent, a.negative != b.negative, n);
}

BigFloat multiplySmall(const BigFloat& a, uint32_t m, int n) {
    uint32_t product[BigFloat::kMaxDigits + 1];
    uint64_t carry = 0;
    for (int i = a.n - 1; i >= 0; --i) {
        const uint64_t t = static_cast<uint64_t>(a.d[i]) * m + carry;
        product[i + 1] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    product[0] = static_cast<uint32_t>(carry);
    // product[0] holds the final carry, one digit above a's binary point.
    return normalised(product, a.n + 1, a.exponent + 32, a.negative, n);
}

BigFloat divideSmall(const BigFloat& a, uint32_t m, int n) {
    // n + 2 quotient digits: the first may be 0, so at least n + 1 count.
    uint32_t quotient[BigFloat::kMaxDigits + 2];
    uint64_t remainder = 0;
    for (int i = 0; i < n + 2; ++i) {
        // current < m × 2^32 because remainder < m, so each quotient digit fits 32 bits; digits
        // past a.n are zeros and the last remainder is dropped.
        const uint64_t current = (remainder << 32) | (i < a.n ? a.d[i] : 0);
        quotient[i] = static_cast<uint32_t>(current / m);
        remainder = current % m;
    }
    return normalised(quotient, n + 2, a.exponent, a.negative, n);
}

BigFloat scaled(BigFloat a, int32_t k) {
    // Zero keeps exponent 0, so its representation stays the one normalised gives.
    if (!a.isZero()) a.exponent += k;
    return a;
}

BigFloat negated(BigFloat a) {
    if (!a.isZero()) a.negative = !a.negative;
    return a;
}

double roundToDouble(const BigFloat& a) {
    if (a.isZero()) return 0.0;
    const double sign = a.negative ? -1.0 : 1.0;
    // a lies in [2^(e-1), 2^e): its first bit has weight 2^(e-1).
    const int32_t e = a.exponent;
    if (e > 1025) return sign * fromBits(uint64_t{0x7FF} << 52);
    // Bits a double keeps: 53, fewer in the subnormal range.
    const int32_t keep = e - 1 >= -1022 ? 53 : e + 1074;
    // e ≤ -1075 means |a| < 2^-1075, below half the smallest subnormal.
    if (keep < 0) return sign * 0.0;
    const uint64_t top = (static_cast<uint64_t>(a.d[0]) << 32) | (a.n > 1 ? a.d[1] : 0);
    bool sticky = false;
    for (int i = 2; i < a.n; ++i) sticky = sticky || a.d[i] != 0;
    // keep 0 is handled apart because a 64-bit shift is undefined.
    uint64_t kept = keep == 0 ? 0 : top >> (64 - keep);
    const bool roundBit = (top >> (63 - keep)) & 1;
    sticky = sticky || (top & ((uint64_t{1} << (63 - keep)) - 1)) != 0;
    // Rounds up when above the midpoint, or exactly on it with kept odd (ties to even); kept may
    // become 2^53, still exact.
    if (roundBit && (sticky || (kept & 1))) ++kept;
    // kept × 2^(e - keep), exact: kept ≤ 2^53 and the power lies within
    // [2^-1074, 2^972]; a product beyond the largest double is infinity.
    const int32_t power = e - keep;
    const double scale =
        power >= -1022 ? fromBits(static_cast<uint64_t>(power + 1023) << 52) : fromBits(uint64_t{1} << (power + 1074));
    return sign * (static_cast<double>(kept) * scale);
}

bool roundsUniquely(const BigFloat& v, int bits, double& result) {
    // Zero never passes the test.
    if (v.isZero()) return false;
    BigFloat magnitude = v;
    magnitude.negative = false;
    // The interval's ends are formed with twice the distance, so that their
    // own truncation (below 2^(2 - 32n) |v|) cannot pull them inside it.
    const BigFloat distance = scaled(magnitude, 1 - bits);
    const double low = roundToDouble(subtract(magnitude, distance, v.n));
    const double high = roundToDouble(add(magnitude, distance, v.n));
    // Rounding is monotonic, so equal ends mean every value between them rounds to that double.
    if (low != high) return false;
    // The magnitude's rounding is symmetric, so the sign is applied afterwards.
    result = v.negative ? -low : low;
    return true;
}

} // namespace crmath::detail
