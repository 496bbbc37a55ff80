// The correctly rounded functions beside the platform's, per value: one call
// at a time over a block of arguments spread over the range the operators
// pass, and the sine of a block at once in each form this processor has.
// Each row of ours gives its fall-back rates over 2^20 arguments of the same
// range: the shares that the first step left to the longer evaluation, and
// to the exact evaluation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "math/crmath.h"
#include "math/exact.h"
#include "math/scalar_forms.h"
#include "math/sin_each_forms.h"

namespace {

constexpr size_t kBlock = 4096;
// Arguments for the fall-back rates: far more than a timed block.
constexpr size_t kCounted = size_t{1} << 20;

std::vector<double> spread(double low, double high, size_t count = kBlock, uint64_t seed = 12345) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(low, high);
    std::vector<double> x(count);
    for (double& v : x) v = uniform(generator);
    return x;
}

// The shares of arguments that a first step left to the longer evaluation
// ("second") and to the exact evaluation ("exact"), over kCounted
// arguments `pass` evaluates.
template <class Pass>
void countFallBacks(benchmark::State& state, Pass pass) {
    const uint32_t seconds = crmath::detail::secondSteps(), exacts = crmath::detail::exactEvaluations();
    pass();
    state.counters["second"] = static_cast<double>(crmath::detail::secondSteps() - seconds) / kCounted;
    state.counters["exact"] = static_cast<double>(crmath::detail::exactEvaluations() - exacts) / kCounted;
}

template <class Function>
void each(benchmark::State& state, Function function, double low, double high) {
    const std::vector<double> x = spread(low, high);
    for (auto _ : state)
        for (double v : x) benchmark::DoNotOptimize(function(v));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    const std::vector<double> counted = spread(low, high, kCounted, 54321);
    countFallBacks(state, [&] {
        for (double v : counted) benchmark::DoNotOptimize(function(v));
    });
}

template <class Function>
void eachPair(benchmark::State& state, Function function, double low, double high) {
    const std::vector<double> x = spread(low, high), y = spread(-2.0, 2.0);
    for (auto _ : state)
        for (size_t i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(function(x[i], y[i]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    const std::vector<double> countedX = spread(low, high, kCounted, 54321),
                              countedY = spread(-2.0, 2.0, kCounted, 54322);
    countFallBacks(state, [&] {
        for (size_t i = 0; i < kCounted; ++i) benchmark::DoNotOptimize(function(countedX[i], countedY[i]));
    });
}

void block(benchmark::State& state, crmath::detail::SinForm form) {
    if (!crmath::detail::hasSinForm(form)) {
        state.SkipWithError("this processor lacks the form's registers");
        return;
    }
    const std::vector<double> x = spread(0.0, 7e4);
    std::vector<double> result(kBlock);
    for (auto _ : state) {
        crmath::detail::sinOfEachIn(form, x.data(), result.data(), kBlock);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlock));
    const std::vector<double> counted = spread(0.0, 7e4, kCounted, 54321);
    std::vector<double> countedResult(kCounted);
    countFallBacks(state, [&] {
        crmath::detail::sinOfEachIn(form, counted.data(), countedResult.data(), kCounted);
        benchmark::DoNotOptimize(countedResult.data());
    });
}

// The arguments' ranges: phases of up to an hour of audio for the sine,
// the setup arguments of the others. Besides them: the phases of waves at
// the lowest rates (1 Hz: up to 2^40 radians), and e^x for subnormal results.
double platformSin(double x) { return std::sin(x); }
double platformCos(double x) { return std::cos(x); }
double platformExp(double x) { return std::exp(x); }
double platformLog(double x) { return std::log(x); }
double platformPow(double x, double y) { return std::pow(x, y); }

// Each function in the portable form too (crmath::sin and the others take
// the fused form where the processor has fused multiply-add).
template <crmath::detail::ScalarFunction f>
double portable(double x) {
    return crmath::detail::scalarIn(crmath::detail::ScalarForm::portable, f, x);
}
double portablePow(double x, double y) {
    return crmath::detail::scalarIn(crmath::detail::ScalarForm::portable, crmath::detail::ScalarFunction::pow, x, y);
}
using crmath::detail::ScalarFunction;

BENCHMARK_CAPTURE(each, sin_platform, platformSin, 0.0, 7e4);
BENCHMARK_CAPTURE(each, sin, crmath::sin, 0.0, 7e4);
BENCHMARK_CAPTURE(each, cos_platform, platformCos, 0.0, 7e4);
BENCHMARK_CAPTURE(each, cos, crmath::cos, 0.0, 7e4);
BENCHMARK_CAPTURE(each, sin_lowRate_platform, platformSin, 0x1p20, 0x1p40);
BENCHMARK_CAPTURE(each, sin_lowRate, crmath::sin, 0x1p20, 0x1p40);
BENCHMARK_CAPTURE(each, exp_platform, platformExp, -50.0, 50.0);
BENCHMARK_CAPTURE(each, exp, crmath::exp, -50.0, 50.0);
BENCHMARK_CAPTURE(each, exp_subnormal_platform, platformExp, -745.0, -708.4);
BENCHMARK_CAPTURE(each, exp_subnormal, crmath::exp, -745.0, -708.4);
BENCHMARK_CAPTURE(each, log_platform, platformLog, 1e-6, 1e6);
BENCHMARK_CAPTURE(each, log, crmath::log, 1e-6, 1e6);
BENCHMARK_CAPTURE(eachPair, pow_platform, platformPow, 1e-3, 1e3);
BENCHMARK_CAPTURE(eachPair, pow, crmath::pow, 1e-3, 1e3);
BENCHMARK_CAPTURE(each, sin_portableForm, portable<ScalarFunction::sin>, 0.0, 7e4);
BENCHMARK_CAPTURE(each, cos_portableForm, portable<ScalarFunction::cos>, 0.0, 7e4);
BENCHMARK_CAPTURE(each, exp_portableForm, portable<ScalarFunction::exp>, -50.0, 50.0);
BENCHMARK_CAPTURE(each, log_portableForm, portable<ScalarFunction::log>, 1e-6, 1e6);
BENCHMARK_CAPTURE(eachPair, pow_portableForm, portablePow, 1e-3, 1e3);
BENCHMARK_CAPTURE(block, sinOfEach_portable, crmath::detail::SinForm::portable);
BENCHMARK_CAPTURE(block, sinOfEach_wide256, crmath::detail::SinForm::wide256);
BENCHMARK_CAPTURE(block, sinOfEach_wide512, crmath::detail::SinForm::wide512);

} // namespace

BENCHMARK_MAIN();
