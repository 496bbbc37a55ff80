// The correctly rounded functions on every build: special values, results
// known from an independent multiple-precision library (arguments where the
// fast evaluation must hand over, boundaries of the subnormal range and of
// overflow, exact powers and midpoints), the exact evaluations on their own,
// and the vector sine against the scalar one in each form this processor
// has. The comparison over many millions of arguments is math_oracle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "math/crmath.h"
#include "math/exact.h"
#include "math/scalar_forms.h"
#include "math/sin_each_forms.h"

namespace {

using crmath::detail::SinForm;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Function { sin, cos, exp, log, pow };

struct Case {
    Function function;
    double x, y, expected;
};

double evaluate(Function f, double x, double y) {
    switch (f) {
    case Function::sin: return crmath::sin(x);
    case Function::cos: return crmath::cos(x);
    case Function::exp: return crmath::exp(x);
    case Function::log: return crmath::log(x);
    case Function::pow: return crmath::pow(x, y);
    }
    return 0;
}

// The same bits, or both NaN.
::testing::AssertionResult sameDouble(double actual, double expected) {
    if (actual != actual && expected != expected) return ::testing::AssertionSuccess();
    if (std::bit_cast<uint64_t>(actual) == std::bit_cast<uint64_t>(expected)) return ::testing::AssertionSuccess();
    char text[128];
    std::snprintf(text, sizeof text, "got %a, expected %a", actual, expected);
    return ::testing::AssertionFailure() << text;
}

constexpr auto sin = Function::sin;
constexpr auto cos = Function::cos;
constexpr auto exp = Function::exp;
constexpr auto log = Function::log;
constexpr auto pow = Function::pow;

// IEEE 754 and C99 special values.
const Case kSpecialValues[] = {
    {sin, 0.0, 0, 0.0},      {sin, -0.0, 0, -0.0},     {sin, kInf, 0, kNaN},    {sin, -kInf, 0, kNaN},
    {sin, kNaN, 0, kNaN},    {cos, 0.0, 0, 1},         {cos, -0.0, 0, 1},       {cos, kInf, 0, kNaN},
    {cos, kNaN, 0, kNaN},    {exp, 0.0, 0, 1},         {exp, -0.0, 0, 1},       {exp, kInf, 0, kInf},
    {exp, -kInf, 0, 0.0},    {exp, kNaN, 0, kNaN},     {exp, 1000, 0, kInf},    {exp, -1000, 0, 0.0},
    {log, 1, 0, 0.0},        {log, 0.0, 0, -kInf},     {log, -0.0, 0, -kInf},   {log, -1, 0, kNaN},
    {log, kInf, 0, kInf},    {log, -kInf, 0, kNaN},    {log, kNaN, 0, kNaN},    {pow, kNaN, 0.0, 1},
    {pow, 1, kNaN, 1},       {pow, -1, kInf, 1},       {pow, -1, -kInf, 1},     {pow, 0.5, kInf, 0.0},
    {pow, 0.5, -kInf, kInf}, {pow, 2, kInf, kInf},     {pow, 2, -kInf, 0.0},    {pow, 0.0, -3, kInf},
    {pow, -0.0, -3, -kInf},  {pow, -0.0, -2, kInf},    {pow, -0.0, -0.5, kInf}, {pow, 0.0, 3, 0.0},
    {pow, -0.0, 3, -0.0},    {pow, -0.0, 2, 0.0},      {pow, -0.0, 0.5, 0.0},   {pow, kInf, -1, 0.0},
    {pow, kInf, 0.5, kInf},  {pow, -kInf, -3, -0.0},   {pow, -kInf, -2, 0.0},   {pow, -kInf, 3, -kInf},
    {pow, -kInf, 2, kInf},   {pow, -8, 1.0 / 3, kNaN}, {pow, -2, 3, -8},        {pow, -2, -1075, -0.0},
    {pow, -1, 3, -1},        {pow, -1, 4, 1},          {pow, 2, kNaN, kNaN},    {pow, kNaN, 1, kNaN},
};

TEST(CorrectlyRounded, SpecialValues) {
    for (const Case& c : kSpecialValues)
        EXPECT_TRUE(sameDouble(evaluate(c.function, c.x, c.y), c.expected))
            << "function " << static_cast<int>(c.function) << " x " << c.x << " y " << c.y;
}

// Results of an independent library. Among them: arguments near multiples of
// π/2 (the closest double to one known, 0x1.6ac5b262ca1ffp+849), the largest
// double, subnormal arguments and results, the last doubles before exp
// overflows or rounds to zero, logarithms next to 1, and powers that are
// exact or exactly halfway between two doubles (rounded to even).
const Case kKnownResults[] = {
    {sin, 0x1.921fb54442d18p+0, 0, 0x1p+0},
    {sin, 0x1.921fb54442d18p+1, 0, 0x1.1a62633145c07p-53},
    {sin, 0x1.0f0cf064dd592p+73, 0, -0x1.b453ab76bf397p-1},
    {sin, 0x1.fffffffffffffp+1023, 0, 0x1.452fc98b34e97p-8},
    {sin, 0x0.0000000000001p-1022, 0, 0x0.0000000000001p-1022},
    {sin, 0x1p-26, 0, 0x1p-26},
    {sin, 0x1.6ac5b262ca1ffp+849, 0, 0x1p+0},
    {cos, 0x1.921fb54442d18p+0, 0, 0x1.1a62633145c07p-54},
    {cos, 0x1.0f0cf064dd592p+73, 0, 0x1.0be2cef01c8f4p-1},
    {cos, 0x1p-27, 0, 0x1p+0},
    {cos, 0x1.fffffffffffffp+1023, 0, -0x1.fffe62ecfab75p-1},
    {cos, 0x1.6ac5b262ca1ffp+849, 0, -0x1.14ae72e6ba22fp-61},
    {exp, 0x1.62e42fefa39efp+9, 0, 0x1.fffffffffff2ap+1023},
    {exp, 0x1.62e42fefa39fp+9, 0, kInf},
    {exp, -0x1.74910d52d3051p+9, 0, 0x0.0000000000001p-1022},
    {exp, -0x1.74910d52d3052p+9, 0, 0.0},
    {exp, -0x1.6233333333333p+9, 0, 0x0.ff15b469edf89p-1022},
    {exp, -0x1.6232bdd7abcd2p+9, 0, 0x1.000000000007cp-1022},
    {exp, 0x1p-54, 0, 0x1p+0},
    {exp, -0x1p-54, 0, 0x1p+0},
    {exp, 0x1p-53, 0, 0x1.0000000000001p+0},
    {log, 0x0.0000000000001p-1022, 0, -0x1.74385446d71c3p+9},
    {log, 0x1.fffffffffffffp+1023, 0, 0x1.62e42fefa39efp+9},
    {log, 0x1.0000000000001p+0, 0, 0x1.fffffffffffffp-53},
    {log, 0x1.fffffffffffffp-1, 0, -0x1p-53},
    {log, 0x1p+1, 0, 0x1.62e42fefa39efp-1},
    {pow, 0x1.ffffffcp+26, 2, 0x1.ffffff8p+53}, // (2^27 - 1)² lies halfway: to even
    {pow, 0x1.ffffffcp+26, 3, 0x1.ffffff4000001p+80},
    {pow, 2, -1075, 0.0}, // 2^-1075 lies halfway between 0 and the least subnormal
    {pow, 2, -1074, 0x0.0000000000001p-1022},
    {pow, 0x1p-537, 2, 0x0.0000000000001p-1022},
    {pow, 0.5, 1074.5, 0x0.0000000000001p-1022},
    {pow, 2.25, 0.5, 1.5},
    {pow, 0x1p-1022, 0.5, 0x1p-511},
    {pow, 0x0.0000000000003p-1022, 1, 0x0.0000000000003p-1022},
    {pow, 10, -5, 0x1.4f8b588e368f1p-17},
    {pow, 3, 40, 0x1.517168a4523fdp+63},
    {pow, 3, -3, 0x1.2f684bda12f68p-5},
    {pow, 0x1.000001ad7f29bp+0, 0x1.2a05f2p+33, kInf},
    {pow, 1.5, -1840, 0.0},
};

TEST(CorrectlyRounded, KnownResults) {
    for (const Case& c : kKnownResults)
        EXPECT_TRUE(sameDouble(evaluate(c.function, c.x, c.y), c.expected))
            << "function " << static_cast<int>(c.function) << " x " << c.x << " y " << c.y;
}

// The exact evaluations on their own give what the public functions give,
// on the published arguments hardest to round (where the fast evaluations
// hand over) and on arguments spread over each function's domain.
// One case a line; lines starting with # tell where the cases come from.
std::vector<std::vector<double>> hardCases(const char* name, size_t columns) {
    std::vector<std::vector<double>> cases;
    std::ifstream file(std::string(FX_MATH_HARD_CASES) + "/" + name + ".txt");
    std::string line, token;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<double> row;
        while (fields >> token) row.push_back(std::strtod(token.c_str(), nullptr));
        EXPECT_EQ(row.size(), columns) << name << ": " << line;
        if (row.size() == columns) cases.push_back(row);
    }
    return cases;
}

TEST(CorrectlyRounded, ExactEvaluationsAgreeOnHardCases) {
    using namespace crmath::detail;
    size_t checked = 0;
    for (const auto& c : hardCases("sin", 1)) {
        EXPECT_TRUE(sameDouble(exactSin(c[0]), crmath::sin(c[0]))) << c[0];
        EXPECT_TRUE(sameDouble(exactSin(-c[0]), crmath::sin(-c[0]))) << -c[0];
        ++checked;
    }
    for (const auto& c : hardCases("cos", 1)) EXPECT_TRUE(sameDouble(exactCos(c[0]), crmath::cos(c[0]))) << c[0];
    for (const auto& c : hardCases("exp", 1)) EXPECT_TRUE(sameDouble(exactExp(c[0]), crmath::exp(c[0]))) << c[0];
    for (const auto& c : hardCases("log", 1)) EXPECT_TRUE(sameDouble(exactLog(c[0]), crmath::log(c[0]))) << c[0];
    for (const auto& c : hardCases("pow", 2))
        EXPECT_TRUE(sameDouble(exactPow(c[0], c[1]), crmath::pow(c[0], c[1]))) << c[0] << " " << c[1];
    EXPECT_GT(checked, 0u) << "no hard cases read from " << FX_MATH_HARD_CASES;
    EXPECT_EQ(exactEvaluationsAtCeiling(), 0u);
    std::printf("deepest exact evaluation: %u digits\n", exactDeepestDigits());
}

// Every scalar form this processor has (crmath::sin and the others choose
// one) gives the exact evaluations' bits on the hard cases.
TEST(CorrectlyRounded, EachScalarFormAgreesOnHardCases) {
    using namespace crmath::detail;
    for (const ScalarForm form : {ScalarForm::portable, ScalarForm::fused}) {
        if (!hasScalarForm(form)) continue;
        for (const auto& c : hardCases("sin", 1))
            EXPECT_TRUE(sameDouble(exactSin(c[0]), scalarIn(form, ScalarFunction::sin, c[0]))) << c[0];
        for (const auto& c : hardCases("cos", 1))
            EXPECT_TRUE(sameDouble(exactCos(c[0]), scalarIn(form, ScalarFunction::cos, c[0]))) << c[0];
        for (const auto& c : hardCases("exp", 1))
            EXPECT_TRUE(sameDouble(exactExp(c[0]), scalarIn(form, ScalarFunction::exp, c[0]))) << c[0];
        for (const auto& c : hardCases("log", 1))
            EXPECT_TRUE(sameDouble(exactLog(c[0]), scalarIn(form, ScalarFunction::log, c[0]))) << c[0];
        for (const auto& c : hardCases("pow", 2))
            EXPECT_TRUE(sameDouble(exactPow(c[0], c[1]), scalarIn(form, ScalarFunction::pow, c[0], c[1])))
                << c[0] << " " << c[1];
    }
}

TEST(CorrectlyRounded, ExactEvaluationsAgreeAcrossTheDomain) {
    using namespace crmath::detail;
    std::mt19937_64 random(28);
    auto spread = [&](int lowestExponent, int highestExponent) {
        const double mantissa = 1 + static_cast<double>(random() >> 11) * 0x1p-53;
        const int e = lowestExponent + static_cast<int>(random() % (highestExponent - lowestExponent + 1));
        const double magnitude = mantissa * std::ldexp(1.0, e);
        return random() & 1 ? -magnitude : magnitude;
    };
    for (int i = 0; i < 3000; ++i) {
        const double a = spread(-1074, 1023), e = spread(-60, 9), l = std::fabs(spread(-1074, 1023));
        EXPECT_TRUE(sameDouble(exactSin(a), crmath::sin(a))) << a;
        EXPECT_TRUE(sameDouble(exactCos(a), crmath::cos(a))) << a;
        if (e > -745 && e < 709) {
            EXPECT_TRUE(sameDouble(exactExp(e), crmath::exp(e))) << e;
        }
        // Results below 2^-1021 (subnormal or nearly), of e^x and of x^y.
        const double u = static_cast<double>(random() >> 11) * 0x1p-53;
        const double small = -708.3 - 36.9 * u;
        EXPECT_TRUE(sameDouble(exactExp(small), crmath::exp(small))) << small;
        const double base = 1.5 + u, power = small / crmath::log(base);
        EXPECT_TRUE(sameDouble(exactPow(base, power), crmath::pow(base, power))) << base << " " << power;
        EXPECT_TRUE(sameDouble(exactLog(l), crmath::log(l))) << l;
        const double y = spread(-20, 10);
        if (l != 1) {
            EXPECT_TRUE(sameDouble(exactPow(l, y), crmath::pow(l, y))) << l << " " << y;
        }
    }
    EXPECT_EQ(exactEvaluationsAtCeiling(), 0u);
}

// sinOfEach gives sin's bits in every form, for any count (whole and partial
// groups of lanes), in place, and for arguments the vector kernel does not
// take (zeros, subnormals, huge, infinite, NaN).
TEST(CorrectlyRounded, VectorSineIsTheScalarSine) {
    std::mt19937_64 random(5);
    std::vector<double> x = {0.0,
                             -0.0,
                             0x1p-1074,
                             0x1p-27,
                             0x1p-26,
                             -0x1p-26,
                             0x1.fffffffffffffp19,
                             0x1p20,
                             1e22,
                             -1e300,
                             kInf,
                             -kInf,
                             kNaN,
                             0x1.921fb54442d18p+1,
                             0x1.6ac5b262ca1ffp+849};
    for (const auto& c : hardCases("sin", 1)) x.push_back(c[0]);
    while (x.size() < 5000) {
        const double u = static_cast<double>(random() >> 11) * 0x1p-53;
        x.push_back(random() & 1 ? u * 7e4 : (u - 0.5) * std::ldexp(1.0, static_cast<int>(random() % 60) - 30));
    }
    std::vector<double> expected(x.size());
    for (size_t i = 0; i < x.size(); ++i) expected[i] = crmath::sin(x[i]);
    for (SinForm form : {SinForm::portable, SinForm::wide256, SinForm::wide512}) {
        if (!crmath::detail::hasSinForm(form)) continue;
        for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, x.size()}) {
            std::vector<double> result(count, 42.0);
            crmath::detail::sinOfEachIn(form, x.data(), result.data(), count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_TRUE(sameDouble(result[i], expected[i]))
                    << "form " << static_cast<int>(form) << " count " << count << " x " << x[i];
        }
        std::vector<double> inPlace = x;
        crmath::detail::sinOfEachIn(form, inPlace.data(), inPlace.data(), inPlace.size());
        for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(sameDouble(inPlace[i], expected[i])) << x[i];
    }
    std::vector<double> chosen(x.size());
    crmath::sinOfEach(x.data(), chosen.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(sameDouble(chosen[i], expected[i])) << x[i];
}

} // namespace
