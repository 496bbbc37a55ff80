#include "exp_log.h"

#include "double_double.h"
#include "tables.h"

namespace crmath::detail {

// expPair shares expFirst's reduction (exp_log.h).
ExpPair expPair(double th, double tl) {
    const auto [rh, rl, j, scale] = reduceExp(th, tl);

    const auto [h2, h2e] = twoProduct(rh, rh);
    const double t3 =
        h2 * rh *
        (kExpTaylor3 +
         rh * (kExpTaylor4 + rh * (kExpTaylor5 + rh * (kExpTaylor6 + rh * (kExpTaylor7 + rh * kExpTaylor8)))));
    const auto [u, ue] = fastTwoSum(rh, 0.5 * h2);
    const double pLo = (ue + (rl + (0.5 * h2e + rh * rl))) + t3;

    const DoubleDouble table = kTwoToSixtyFourths[j];
    const auto [a, ae] = twoProduct(table.hi, u);
    const auto [v, ve] = fastTwoSum(table.hi, a);
    const double lo = ((ve + ae) + (table.lo + table.lo * u)) + table.hi * pLo;
    return {v, lo, magnitude(v) * (kExpPairError + kExpReductionError + kExpReductionLowError * magnitude(tl)), scale};
}

// log x = e ln 2 - log c + log(1 + r): x = m 2^e with √2/2 ≤ m < √2,
// i = (m - 1) 128 rounded, c = c_i (about 1/m, 19 significant bits) and
// r = m c - 1, exact as a pair: m's first 33 bits times c and the rest times
// c are exact products, m c - 1 is exact (Sterbenz), so |r| < 2^-7.4.
// log(1 + r) = r - r²/2 + t3, t3 = r³(1/3 - r/4 + … - r⁹/12) in doubles:
// its error below 2^-49 |t3| (2^-49.9: r², r³, the product by P and P's
// last sum 2^-51 |t3|, the coefficients' roundings 2^-54, rl's part in r³
// 2^-51.4, and the last addition, of t3 to lo, 2^-53); the series beyond r¹² is
// below 2^-92 |r|. e ln 2 is exact in its first piece and errs by below
// 2^-96 |e| in the second; the table pairs by 2^-106 of -log c; the sums of
// the small terms by 2^-99 of the partial sums s1 and s3 (|s1| ≤ 2 |s3|
// where e ≠ 0, since then |e ln 2| ≥ 0.69 and |log m| ≤ 0.35).
LogPair logPair(double x) {
    const auto [ed, rh, rl, i] = reduceLog(x);

    const auto [h2, h2e] = twoProduct(rh, rh);
    const double t3 =
        h2 * rh *
        (kLogTaylor3 +
         rh * (kLogTaylor4 +
               rh * (kLogTaylor5 +
                     rh * (kLogTaylor6 +
                           rh * (kLogTaylor7 +
                                 rh * (kLogTaylor8 +
                                       rh * (kLogTaylor9 +
                                             rh * (kLogTaylor10 + rh * (kLogTaylor11 + rh * kLogTaylor12)))))))));

    const DoubleDouble logInverse = kLogOfInverses[i];
    const auto [s1, s1e] = twoSum(ed * kLn2High, logInverse.hi);
    const auto [s2, s2e] = twoSum(s1, rh);
    const auto [s3, s3e] = twoSum(s2, -0.5 * h2);
    const double lo = (((s1e + s2e) + s3e) + (ed * kLn2Low + logInverse.lo) + (rl - (0.5 * h2e + rh * rl))) + t3;
    const double error = magnitude(t3) * kLogSeriesError + (magnitude(rh) + magnitude(ed)) * kLogTailError +
                         (magnitude(s1) + magnitude(s3)) * kLogSumError;
    return {s3, lo, error};
}

} // namespace crmath::detail
