// The exact evaluations (see exact.h) on the numbers of big_float.h.
//
// Error bounds are kept in units of 2^(-32m), m the digits of the working
// numbers; δ = 2^(1 - 32m) = 2 units is the largest relative error of one
// operation. A bound is written beside each step; the constants are rounded
// up generously, since a loose bound only costs a rare second evaluation.
#include "exact.h"

#include <atomic>
#include <cmath>

#include "big_float.h"
#include "bits.h"
#include "exp_log.h"
#include "tables.h"

namespace crmath::detail {

namespace {

// Digits of the first evaluation (beside a guard digit): 128 bits settle
// every argument whose result lies farther than about 2^-90 of its unit in
// the last place from a midpoint between two doubles. Each further
// evaluation doubles the digits, up to the last, 2048 bits, which settles
// any result farther than about 2^-1990. Why no evaluation gets there:
//   - sin, cos, exp, log: for a double x ≠ 0, sin x, cos x and e^x are
//     transcendental (Lindemann–Weierstrass), and so is log x for x ≠ 1:
//     never a midpoint, so every evaluation ends at some precision. The
//     searches for their worst cases (Lefèvre and Muller: exp and log over
//     every double, sin and cos over part of their range) found the hardest
//     far from 2^-90: those in tests/math/hard_cases lie no closer than
//     2^-60.1, and the first evaluation settles each of them.
//   - pow: x^y is a midpoint or a double only if it is dyadic, and
//     dyadicPower answers every dyadic x^y before the loop; any other lies
//     at some distance from every midpoint, so the loop ends, but no search
//     bounds that distance for all x and y.
// An evaluation that reaches the last digits unsettled would show a fault in
// the bounds here or, for pow alone, a result within 2^-1990 of a midpoint:
// it returns the nearest double to its value and is counted
// (exactEvaluationsAtCeiling), a count that math_tests and math_oracle
// require to be 0.
constexpr int kFirstDigits = 4;
constexpr int kLastDigits = 64;

// 32 bits: lock-free on every target.
std::atomic<uint32_t> evaluations{0}, secondEvaluations{0}, ceilings{0}, deepest{0};

void count() { evaluations.fetch_add(1, std::memory_order_relaxed); }

// An evaluation with n digits did not settle its result: the next has 2n,
// kept as the deepest tried, or at the ceiling there is none, and the
// double nearest to the last value is returned without proof that it is the
// correctly rounded one: counted, and tests require that count to stay 0.
void unsettled(int n) {
    uint32_t seen = deepest.load(std::memory_order_relaxed);
    const auto digits = static_cast<uint32_t>(n < kLastDigits ? 2 * n : n);
    while (seen < digits && !deepest.compare_exchange_weak(seen, digits, std::memory_order_relaxed)) {
    }
    if (n >= kLastDigits) ceilings.fetch_add(1, std::memory_order_relaxed);
}

// The bounds in units written beside the steps below, each derived anew by
// math/bounds/exact.sollya (./fx test checks the values here against it):
// the series' per term and besides, the reductions'.
constexpr double kExpSeriesUnitsPerTerm = 5;   // bound: e^r, |r| ≤ 0.36
constexpr double kExpSeriesUnits = 4;          // bound:
constexpr double kSinSeriesUnitsPerTerm = 3;   // bound: sin r, |r| ≤ π/4
constexpr double kSinSeriesUnits = 4;          // bound:
constexpr double kCosSeriesUnitsPerTerm = 3;   // bound: cos r, |r| ≤ π/4
constexpr double kCosSeriesUnits = 6;          // bound:
constexpr double kAtanhSeriesUnitsPerTerm = 3; // bound: atanh z, |z| ≤ 0.172
constexpr double kAtanhSeriesUnits = 3;        // bound:
constexpr double kHalfPiReductionUnits = 7;    // bound: r = f π/2
constexpr double kExpReductionUnits = 3100;    // bound: r = t - k ln 2, |k| ≤ 1076
constexpr double kLogScaleUnits = 4;           // bound: e ln 2

// RN(π/4), which lies below π/4: arguments up to it need no reduction.
constexpr double kQuarterPiBelow = 0x1.921fb54442d18p-1;
// A value with its relative error bound, in units of 2^(-32 value.n).
struct Estimate {
    BigFloat value;
    double units;
};

BigFloat one(int m) { return bigFromInteger(1, 0, m); }
BigFloat halfPi(int m) { return bigFromDigits(kHalfPiDigits, m, 1, m); }
BigFloat ln2(int m) { return bigFromDigits(kLn2Digits, m, 0, m); }

// The nearest integer to y, |y| < 2^51 (ties to even).
double nearestInteger(double y) {
    constexpr double kShifter = 0x1.8p52;
    return (y + kShifter) - kShifter;
}

// The relative precision in bits that a bound of `units` leaves.
int settledBits(double units, int m) {
    int lost = 3; // roundsUniquely needs bits ≤ 32m - 3
    while (static_cast<double>(uint64_t{1} << lost) < units) ++lost;
    return 32 * m - lost;
}

// e^r for |r| ≤ 0.36. Term i carries at most 2i operation errors and the
// terms sum to at most e^0.36, each of the T additions errs by at most
// 1.46δ and what is left after the last term is below δ/64; over e^r ≥ 0.69
// that is below (1.5 + 2.1T)δ = (3 + 4.2T) units.
Estimate expSeries(const BigFloat& r, int m) {
    BigFloat sum = one(m), term = sum;
    int terms = 0;
    for (uint32_t i = 1;; ++i) {
        term = divideSmall(multiply(term, r, m), i, m);
        sum = add(sum, term, m);
        ++terms;
        if (term.isZero() || term.exponent < -32 * m - 4) break;
    }
    return {sum, kExpSeriesUnitsPerTerm * terms + kExpSeriesUnits};
}

// sin r for |r| ≤ π/4: term i carries at most 3i operation errors and the
// partial sums stay below 1.11|r| while |sin r| ≥ 0.9|r|: below
// (0.4 + 1.25T)δ = (0.8 + 2.5T) units.
Estimate sinSeries(const BigFloat& r, int m) {
    const BigFloat r2 = multiply(r, r, m);
    BigFloat sum = add(r, bigFromInteger(0, 0, m), m), term = r;
    int terms = 0;
    for (uint32_t i = 1;; ++i) {
        term = divideSmall(multiply(term, r2, m), (2 * i) * (2 * i + 1), m);
        sum = i % 2 ? subtract(sum, term, m) : add(sum, term, m);
        ++terms;
        if (term.isZero() || term.exponent < r.exponent - 32 * m - 4) break;
    }
    return {sum, kSinSeriesUnitsPerTerm * terms + kSinSeriesUnits};
}

// cos r for |r| ≤ π/4: partial sums below 1 and |cos r| ≥ 0.7: below
// (1.6 + 1.43T)δ = (3.2 + 2.9T) units.
Estimate cosSeries(const BigFloat& r, int m) {
    const BigFloat r2 = multiply(r, r, m);
    BigFloat sum = one(m), term = sum;
    int terms = 0;
    for (uint32_t i = 1;; ++i) {
        term = divideSmall(multiply(term, r2, m), (2 * i - 1) * (2 * i), m);
        sum = i % 2 ? subtract(sum, term, m) : add(sum, term, m);
        ++terms;
        if (term.isZero() || term.exponent < -32 * m - 4) break;
    }
    return {sum, kCosSeriesUnitsPerTerm * terms + kCosSeriesUnits};
}

// atanh z = z + z^3/3 + … for |z| ≤ 0.172: the terms share the sign of z and
// fall by z² ≤ 0.03 each: below (1.1 + 1.01T)δ = (2.2 + 2.1T) units.
Estimate atanhSeries(const BigFloat& z, int m) {
    const BigFloat z2 = multiply(z, z, m);
    BigFloat sum = add(z, bigFromInteger(0, 0, m), m), power = z;
    int terms = 0;
    for (uint32_t i = 1;; ++i) {
        power = multiply(power, z2, m);
        const BigFloat term = divideSmall(power, 2 * i + 1, m);
        sum = add(sum, term, m);
        ++terms;
        if (term.isZero() || term.exponent < z.exponent - 32 * m - 4) break;
    }
    return {sum, kAtanhSeriesUnitsPerTerm * terms + kAtanhSeriesUnits};
}

// 1/d for 1 < d < 3 given in two digits, by Newton's iteration. The bound is
// measured: with the residual e = 1 - d y computed exactly (m + 3 digits
// hold the product), y = (1 - e)/d, so y errs by the relative amount |e|.
Estimate reciprocal(const BigFloat& d, int m) {
    BigFloat y = bigFromDouble(1.0 / roundToDouble(d), m);
    for (int step = 0;; ++step) {
        const BigFloat residual = subtract(one(m + 3), multiply(d, y, m + 3), m + 3);
        if (residual.isZero()) return {y, 0};
        const int32_t place = residual.exponent + 32 * m; // |e| < 2^place units
        if (place <= 3 || step == 12) return {y, powerOfTwo(place > -60 ? place : -60)};
        y = add(y, multiply(y, residual, m), m);
    }
}

// ---- Sine and cosine -------------------------------------------------------

// x = (4a + quadrant) π/2 + r with |r| ≤ π/4.
struct Reduced {
    int quadrant;
    BigFloat r;
    double units; // relative error of r
};

// Reduction of ax > 0 by π/2 with the digits D of 2/π (Payne and Hanek):
// ax = M 2^E with an integer M < 2^53, so ax 2/π = Σ M D_j 2^(E - 32(j+1)).
// Digits j ≤ (E - 34)/32 add multiples of 4 and are skipped; the digits up to
// j1 leave the fraction f, in quarter turns, with an error below 2^(53 - F),
// F = 32(j1 + 1) - E the fraction bits kept. Where x lies near a multiple of
// π/2, f starts with zeros z (a double comes within about 2^-62 of one), and
// relative precision needs F ≥ 32m + 58 + z: the first try assumes z ≤ 64.
Reduced reduceHalfPi(double ax, int m) {
    if (ax <= kQuarterPiBelow) return {0, bigFromDouble(ax, m), 0};
    const uint64_t bits = bitsOf(ax);
    const int biased = static_cast<int>(bits >> 52);
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int32_t e = biased - 1075;
    const int j0 = e >= 34 ? (e - 34) / 32 + 1 : 0;
    for (int32_t zeros = 64;;) {
        const int32_t wanted = 32 * m + 58 + zeros;
        int j1 = (wanted + e + 31) / 32 - 1;
        if (j1 >= kTwoOverPiCount) j1 = kTwoOverPiCount - 1;
        const int32_t fractionBits = 32 * (j1 + 1) - e;
        // N = M × D[j0 … j1], big-endian, count + 2 digits.
        const int count = j1 - j0 + 1;
        const int length = count + 2;
        uint32_t n[kTwoOverPiCount + 2] = {};
        const uint32_t mHigh = static_cast<uint32_t>(mantissa >> 32), mLow = static_cast<uint32_t>(mantissa);
        for (int i = count - 1; i >= 0; --i) {
            const uint64_t digit = kTwoOverPiDigits[j0 + i];
            uint64_t t = digit * mLow + n[i + 2];
            n[i + 2] = static_cast<uint32_t>(t);
            t = digit * mHigh + n[i + 1] + (t >> 32);
            n[i + 1] = static_cast<uint32_t>(t);
            n[i] = static_cast<uint32_t>(t >> 32);
        }
        // The binary point lies fractionBits above the end: integerBits below
        // the top. The two bits above it are the quadrant.
        const int32_t integerBits = 32 * length - fractionBits;
        auto bitAt = [&](int32_t position) { // 0 = the top bit
            return static_cast<int>((n[position / 32] >> (31 - position % 32)) & 1);
        };
        int quadrant = 2 * bitAt(integerBits - 2) + bitAt(integerBits - 1);
        // The fraction, shifted to the top of the array.
        uint32_t fraction[kTwoOverPiCount + 2] = {};
        const int32_t digitShift = integerBits / 32, bitShift = integerBits % 32;
        for (int i = 0; i + digitShift < length; ++i) {
            const uint32_t high = n[i + digitShift];
            const uint32_t low = i + digitShift + 1 < length ? n[i + digitShift + 1] : 0;
            fraction[i] = bitShift == 0 ? high : (high << bitShift) | (low >> (32 - bitShift));
        }
        const bool negative = (fraction[0] >> 31) != 0; // f ≥ 1/2: take f - 1
        if (negative) {
            quadrant = (quadrant + 1) & 3;
            uint64_t carry = 1;
            for (int i = length - 1; i >= 0; --i) {
                const uint64_t t = static_cast<uint64_t>(~fraction[i]) + carry;
                fraction[i] = static_cast<uint32_t>(t);
                carry = t >> 32;
            }
        }
        BigFloat f = bigFromDigits(fraction, length, 0, m);
        const int32_t leading = f.isZero() ? fractionBits : -f.exponent;
        if (!f.isZero() && (leading <= zeros || j1 == kTwoOverPiCount - 1)) {
            f.negative = negative;
            // f: 2^(54 - F + z) relative ≤ 1/16 unit, cut to m digits (2 units);
            // π/2 cut to m digits (2 units) and the product (2 units).
            return {quadrant, multiply(f, halfPi(m), m), kHalfPiReductionUnits};
        }
        zeros = leading + 32;
    }
}

double sinOrCos(double x, int quadrantOffset) {
    const double ax = std::fabs(x);
    for (int n = kFirstDigits;; n *= 2) {
        const int m = n + 1;
        const Reduced reduced = reduceHalfPi(ax, m);
        const int quadrant = (reduced.quadrant + quadrantOffset) & 3;
        const Estimate series = quadrant & 1 ? cosSeries(reduced.r, m) : sinSeries(reduced.r, m);
        BigFloat value = series.value;
        if (quadrant & 2) value = negated(value);
        if (x < 0 && quadrantOffset == 0) value = negated(value);
        // An error of r moves sin r and cos r by at most the same relative amount.
        double result;
        if (roundsUniquely(value, settledBits(series.units + reduced.units, m), result)) return result;
        unsettled(n);
        if (n >= kLastDigits) return roundToDouble(value);
    }
}

// ---- Exponential, logarithm, power ---------------------------------------

// e^t for kExpUnderflow ≤ t ≤ kExpOverflow, given to m digits: t = k ln 2 + r
// with |r| ≤ 0.35. The error of r, absolute: ln 2 cut to m digits, times
// |k| ≤ 1076, 2 × 746 units; the product's truncation as much again; the
// difference about 1 unit. It moves e^r by as much, relatively.
Estimate expCore(const BigFloat& t, int m) {
    const double k = nearestInteger(roundToDouble(t) * 0x1.71547652b82fep0);
    BigFloat kLn2 = multiplySmall(ln2(m), static_cast<uint32_t>(std::fabs(k)), m);
    if (k < 0) kLn2 = negated(kLn2);
    const Estimate e = expSeries(subtract(t, kLn2, m), m);
    return {scaled(e.value, static_cast<int32_t>(k)), e.units + kExpReductionUnits};
}

// log x = e ln 2 + 2 atanh((m - 1)/(m + 1)) with x = m 2^e, √2/2 ≤ m < √2.
Estimate logCore(double x, int m) {
    auto [mantissa, e] = partsOf(x);
    if (mantissa > 0x1.6a09e667f3bcdp0) {
        mantissa *= 0.5;
        e += 1;
    }
    // e ln 2: the constant's and the product's truncation.
    BigFloat eLn2 = multiplySmall(ln2(m), static_cast<uint32_t>(e < 0 ? -e : e), m);
    if (e < 0) eLn2 = negated(eLn2);
    const double numerator = mantissa - 1; // exact (Sterbenz)
    if (numerator == 0) return {eLn2, kLogScaleUnits};
    // m + 1 holds 55 bits: exact in two digits.
    const BigFloat denominator = add(bigFromDouble(mantissa, 2), one(2), 2);
    const Estimate inverse = reciprocal(denominator, m);
    const BigFloat z = multiply(bigFromDouble(numerator, 2), inverse.value, m);
    const Estimate atanh = atanhSeries(z, m);
    // z's error (the reciprocal's and the product's) moves the series by at
    // most 1.1 times as much.
    const double atanhUnits = atanh.units + 1.1 * (inverse.units + 2);
    const BigFloat twoAtanh = scaled(atanh.value, 1);
    if (e == 0) return {twoAtanh, atanhUnits};
    // |e ln 2| ≥ 0.69 and |2 atanh| ≤ 0.35: each part is at most twice the
    // sum, whose truncation adds 2 units.
    return {add(eLn2, twoAtanh, m), 2 * (atanhUnits > 4 ? atanhUnits : 4) + 3};
}

// An odd integer and a power of two.
struct OddPart {
    uint64_t odd;
    int32_t exponent;
};

OddPart oddPart(double v) { // v > 0 finite
    const uint64_t bits = bitsOf(v);
    const int biased = static_cast<int>(bits >> 52);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= uint64_t{1} << 52;
    int32_t exponent = (biased == 0 ? 1 : biased) - 1075;
    while (!(mantissa & 1)) {
        mantissa >>= 1;
        ++exponent;
    }
    return {mantissa, exponent};
}

bool exactSquareRoot(uint64_t v, uint64_t& root) { // v < 2^53
    uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    root = s;
    return s * s == v;
}

// x^y when it is a dyadic number (odd × 2^e) that the Ziv loop could never
// settle — exact results and midpoints between two doubles — rounded from
// its exact value. ax > 0, ax ≠ 1, y finite and non-zero.
// x^y is dyadic only if x^(1/2^k) is (y = odd × 2^-k): x's odd part must be
// a 2^k-th power, so k ≤ 5 unless it is 1 (3^64 > 2^53). A positive integer
// power whose odd part passes 2^64 cannot be a midpoint (those hold 54 bits).
bool dyadicPower(double ax, double y, double& result) {
    const OddPart base = oddPart(ax), exponent = oddPart(std::fabs(y));
    uint64_t root = base.odd;
    int32_t rootExponent = base.exponent;
    const int32_t halvings = exponent.exponent < 0 ? -exponent.exponent : 0;
    if (halvings > 12 || (root != 1 && halvings > 5)) return false;
    for (int i = 0; i < halvings; ++i) {
        if ((rootExponent & 1) || !exactSquareRoot(root, root)) return false;
        rootExponent /= 2;
    }
    // x^y = (root × 2^rootExponent)^power, power = y × 2^halvings, an integer.
    const double power = y * static_cast<double>(1 << halvings);
    if (root == 1) {
        const double e = rootExponent * power; // exact below 2^53; beyond ±3000 only its sign matters
        const double clamped = e > 3000 ? 3000 : e < -3000 ? -3000 : e;
        result = roundToDouble(bigFromInteger(1, static_cast<int32_t>(clamped), 3));
        return true;
    }
    if (power < 0 || power > 40) return false;
    uint64_t odd = 1;
    for (int i = 0; i < static_cast<int>(power); ++i)
        if (__builtin_mul_overflow(odd, root, &odd)) return false;
    result = roundToDouble(bigFromInteger(odd, rootExponent * static_cast<int32_t>(power), 3));
    return true;
}

} // namespace

uint32_t exactEvaluations() { return evaluations.load(std::memory_order_relaxed); }

uint32_t secondSteps() { return secondEvaluations.load(std::memory_order_relaxed); }

uint32_t exactEvaluationsAtCeiling() { return ceilings.load(std::memory_order_relaxed); }

uint32_t exactDeepestDigits() { return deepest.load(std::memory_order_relaxed); }

void countSecondStep() { secondEvaluations.fetch_add(1, std::memory_order_relaxed); }

double exactSin(double x) {
    count();
    return x == 0 ? x : sinOrCos(x, 0);
}

double exactCos(double x) {
    count();
    return sinOrCos(x, 1);
}

double exactExp(double x) {
    count();
    for (int n = kFirstDigits;; n *= 2) {
        const int m = n + 1;
        const Estimate e = expCore(bigFromDouble(x, m), m);
        double result;
        if (roundsUniquely(e.value, settledBits(e.units, m), result)) return result;
        unsettled(n);
        if (n >= kLastDigits) return roundToDouble(e.value);
    }
}

double exactLog(double x) {
    count();
    if (x == 1) return 0;
    for (int n = kFirstDigits;; n *= 2) {
        const int m = n + 1;
        const Estimate l = logCore(x, m);
        double result;
        if (roundsUniquely(l.value, settledBits(l.units, m), result)) return result;
        unsettled(n);
        if (n >= kLastDigits) return roundToDouble(l.value);
    }
}

double exactPow(double x, double y) {
    count();
    // A negative x comes with an integer y: odd ones keep the sign.
    const double sign = x < 0 && isOddInteger(y) ? -1 : 1;
    const double ax = std::fabs(x);
    double result;
    if (dyadicPower(ax, y, result)) return sign * result;
    for (int n = kFirstDigits;; n *= 2) {
        const int m = n + 1;
        const Estimate l = logCore(ax, m);
        const BigFloat t = multiply(l.value, bigFromDouble(y, 2), m);
        const double approximate = roundToDouble(t);
        if (approximate > kExpOverflow) return sign * HUGE_VAL;
        if (approximate < kExpUnderflow) return sign * 0.0;
        // t errs relatively by the logarithm's bound and the product's
        // truncation, absolutely by up to 746 times that; e^t as much.
        const Estimate e = expCore(t, m);
        const double units = e.units + 746 * 1.01 * (l.units + 2);
        if (roundsUniquely(e.value, settledBits(units, m), result)) return sign * result;
        unsettled(n);
        if (n >= kLastDigits) return sign * roundToDouble(e.value);
    }
}

} // namespace crmath::detail
