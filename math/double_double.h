// Error-free transformations: sums and products of doubles kept exactly as a
// pair hi + lo, from the basic operations alone (no fused multiply-add, so
// every processor computes them the same way). They hold for arguments whose
// products neither overflow nor fall into the subnormal range, which the
// callers ensure.
#pragma once

namespace crmath::detail {

// The value hi + lo, with |lo| at most half a unit in the last place of hi
// where a function says the pair is normalised.
struct DoubleDouble {
    double hi, lo;
};

// a + b = hi + lo exactly, for any a and b (Knuth's two-sum).
inline DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = hi + lo exactly when |a| ≥ |b| or a = 0 (Dekker's fast two-sum).
inline DoubleDouble fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo with 26 significant bits in hi and 26 in lo (Veltkamp's
// splitting, by 2^27 + 1), so that a product of two halves is exact.
inline DoubleDouble split(double a) {
    constexpr double kSplitter = 134217729.0; // 2^27 + 1
    const double t = kSplitter * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a × b = hi + lo exactly (Dekker's product), from the halves of a and b.
inline DoubleDouble twoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// The same with a already split (a table value split once).
inline DoubleDouble twoProduct(DoubleDouble aHalves, double b) {
    const double p = (aHalves.hi + aHalves.lo) * b;
    const DoubleDouble y = split(b);
    return {p, ((aHalves.hi * y.hi - p) + aHalves.hi * y.lo + aHalves.lo * y.hi) + aHalves.lo * y.lo};
}

// The exact product as a type, for the steps that take the way they form
// it as a parameter (see crmath.cpp's forms).
struct DekkerProduct {
    static DoubleDouble product(double a, double b) { return twoProduct(a, b); }
};

} // namespace crmath::detail
