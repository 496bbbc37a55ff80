// math_oracle: the correctly rounded functions against MPFR, an independent
// multiple-precision library (used by this test only, linked into nothing
// that ships). For each function it draws arguments from several sources —
// the ranges the operators use (read from their call sites, below), the
// whole double domain bit pattern by bit pattern, magnitudes spread evenly
// over the exponent range, and the published arguments hardest to round —
// and requires the same bits as MPFR's correctly rounded result for every
// one. The sine is also checked in each vector form this processor has, and
// on a sample of arguments the fast evaluations' error bounds are checked
// against 300-bit values (for the power, the exponential's steps on the
// y log|x| each logarithm step gives them, whose second part moves r).
//
//   math_oracle [--count N] [--seconds S] [--threads T] [--seed S] [FUNCTION...]
//
// --count is per function (default 1e6), --seconds stops each function after
// that long instead. Exit status 1 on any mismatch.
#include <mpfr.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "math/crmath.h"
#include "math/double_double.h"
#include "math/exact.h"
#include "math/exp_log.h"
#include "math/scalar_forms.h"
#include "math/sin_cos_kernel.h"
#include "math/sin_each_forms.h"

namespace {

using Clock = std::chrono::steady_clock;
using crmath::detail::ScalarForm;
using crmath::detail::SinForm;

enum class Function { sin, cos, exp, log, pow };
const char* const kNames[] = {"sin", "cos", "exp", "log", "pow"};

struct Arguments {
    double x, y;
};

// One source of arguments: a name and a draw from the generator.
struct Source {
    const char* name;
    std::function<Arguments(std::mt19937_64&)> draw;
};

double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1p-53; }
double anyDouble(std::mt19937_64& g) { return std::bit_cast<double>(g()); }
double between(std::mt19937_64& g, double low, double high) { return low + (high - low) * uniform(g); }
// A magnitude with an exponent drawn evenly from [lowest, highest], random sign.
double spread(std::mt19937_64& g, int lowest, int highest) {
    const int e = lowest + static_cast<int>(g() % static_cast<uint64_t>(highest - lowest + 1));
    const double m = std::ldexp(1 + uniform(g), e);
    return g() & 1 ? -m : m;
}

std::vector<Arguments> hardCases(Function f) {
    std::vector<Arguments> cases;
    std::ifstream file(std::string(FX_MATH_HARD_CASES) + "/" + kNames[static_cast<int>(f)] + ".txt");
    std::string line, x, y;
    while (std::getline(file, line)) { // lines starting with # tell the source
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        if (!(fields >> x) || (f == Function::pow && !(fields >> y))) continue;
        cases.push_back({std::strtod(x.c_str(), nullptr), f == Function::pow ? std::strtod(y.c_str(), nullptr) : 0});
    }
    return cases;
}

// The operators' arguments. Sine: waveform phases p × 2π f / rate + phase
// for positions below 2^32, slow frequencies (curves) and rates down to 1 Hz, the band-pass
// kernel's small angles, the sinc reader's x up to its order × π, the demo
// clip's harmonics. Cosine: the band-pass window and kernels. Exponential:
// ramps, fades and room ratios, e^(log(share) × exponent). Logarithm: shares
// of a clip, fade positions, room ranges. Power: decibels through 2^(1/2)
// (1.41421356237 in the notation), semitones and cents through 2^(1/12) and
// 2^(1/1200), and the harmonic's output gain s^6.
std::vector<Source> sources(Function f) {
    switch (f) {
    case Function::sin:
    case Function::cos:
        return {
            {"operators",
             [f](std::mt19937_64& g) -> Arguments {
                 if (f == Function::cos || g() % 4 == 0) return {between(g, -8, 8), 0};
                 if (g() % 3 == 0) return {between(g, -100, 100), 0};
                 const double rates[] = {1, 8, 100, 8000, 22050, 44100, 48000, 96000};
                 const double increment = 2 * std::numbers::pi * between(g, 0.01, 50) / rates[g() % 8];
                 return {static_cast<double>(static_cast<uint32_t>(g())) * increment +
                             between(g, 0, 2 * std::numbers::pi),
                         0};
             }},
            {"whole domain",
             [](std::mt19937_64& g) -> Arguments {
                 return {anyDouble(g), 0};
             }},
            {"spread exponents",
             [](std::mt19937_64& g) -> Arguments {
                 return {spread(g, -1074, 1023), 0};
             }},
        };
    case Function::exp:
        return {
            {"operators",
             [](std::mt19937_64& g) -> Arguments {
                 return {between(g, -746, 1), 0};
             }},
            {"whole domain",
             [](std::mt19937_64& g) -> Arguments {
                 return {anyDouble(g), 0};
             }},
            {"spread exponents",
             [](std::mt19937_64& g) -> Arguments {
                 return {g() & 1 ? spread(g, -60, 9) : between(g, -746, 710), 0};
             }},
        };
    case Function::log:
        return {
            {"operators",
             [](std::mt19937_64& g) -> Arguments {
                 return {between(g, 0, 1e4), 0};
             }},
            {"whole domain",
             [](std::mt19937_64& g) -> Arguments {
                 return {std::fabs(anyDouble(g)), 0};
             }},
            {"spread exponents",
             [](std::mt19937_64& g) -> Arguments {
                 return {g() & 1 ? std::fabs(spread(g, -1074, 1023)) : 1 + spread(g, -60, -1), 0};
             }},
        };
    case Function::pow:
        return {
            {"operators",
             [](std::mt19937_64& g) -> Arguments {
                 const double bases[] = {1.41421356237, 1.05946309436, 1.00057778951, std::sqrt(2.0)};
                 if (g() % 5 == 0) return {uniform(g), 6.0};
                 return {bases[g() % 4], between(g, -1e4, 1e4)};
             }},
            {"whole domain",
             [](std::mt19937_64& g) -> Arguments {
                 return {anyDouble(g), anyDouble(g)};
             }},
            {"spread exponents",
             [](std::mt19937_64& g) -> Arguments {
                 const double x = std::fabs(spread(g, -1074, 1023));
                 return {g() % 8 == 0 ? -x : x, g() % 4 == 0 ? std::round(spread(g, 0, 6)) : spread(g, -60, 12)};
             }},
        };
    }
    return {};
}

struct Mpfr {
    mpfr_t a, b, r;
    explicit Mpfr(mpfr_prec_t precision) {
        // The exponent range of doubles, for mpfr_subnormalize (per thread).
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_inits2(precision, a, b, r, static_cast<mpfr_ptr>(nullptr));
    }
    ~Mpfr() { mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr)); }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;

    int evaluate(Function f, Arguments args) {
        mpfr_set_d(a, args.x, MPFR_RNDN);
        mpfr_set_d(b, args.y, MPFR_RNDN);
        switch (f) {
        case Function::sin: return mpfr_sin(r, a, MPFR_RNDN);
        case Function::cos: return mpfr_cos(r, a, MPFR_RNDN);
        case Function::exp: return mpfr_exp(r, a, MPFR_RNDN);
        case Function::log: return mpfr_log(r, a, MPFR_RNDN);
        case Function::pow: return mpfr_pow(r, a, b, MPFR_RNDN);
        }
        return 0;
    }
    // The correctly rounded double, subnormal range included.
    double rounded(Function f, Arguments args) {
        const int ternary = evaluate(f, args);
        mpfr_subnormalize(r, ternary, MPFR_RNDN);
        return mpfr_get_d(r, MPFR_RNDN);
    }
};

double ours(Function f, Arguments args) {
    switch (f) {
    case Function::sin: return crmath::sin(args.x);
    case Function::cos: return crmath::cos(args.x);
    case Function::exp: return crmath::exp(args.x);
    case Function::log: return crmath::log(args.x);
    case Function::pow: return crmath::pow(args.x, args.y);
    }
    return 0;
}

bool sameBits(double a, double b) {
    return (a != a && b != b) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

struct Tally {
    std::mutex lock;
    uint64_t compared = 0, vectorCompared = 0, mismatches = 0, bounded = 0;
    double worstBoundRatio = 0;
    void mismatch(const char* what, Function f, Arguments args, double got, double expected) {
        std::lock_guard<std::mutex> hold(lock);
        if (++mismatches <= 10)
            std::printf("MISMATCH %s %s(%a%s%a): got %a, correctly rounded %a\n", what, kNames[static_cast<int>(f)],
                        args.x, f == Function::pow ? ", " : "", f == Function::pow ? args.y : 0.0, got, expected);
    }
};

// For a power, the exponential's steps as the power takes them: e^(th + tl)
// with th + tl = y log|x| from each logarithm step (tl up to 2^-15.5 |th|),
// against a 300-bit value over the bound; -1 where the power takes no step.
double powerExpRatio(Arguments args, Mpfr& precise) {
    using namespace crmath::detail;
    const double ax = std::fabs(args.x), y = args.y;
    if (!(ax > 0 && ax < std::numeric_limits<double>::infinity() && ax != 1 && std::isfinite(y) && y != 0)) return -1;
    double worst = -1;
    for (const LogPair l : {logFirst(ax), logPair(ax)}) {
        const double approximate = y * l.hi;
        if (!(approximate >= kExpUnderflow - 1 && approximate <= kExpLargest)) return -1;
        const auto [th, thLow] = twoProduct(y, l.hi);
        const double tl = thLow + y * l.lo;
        mpfr_set_d(precise.a, th, MPFR_RNDN);
        mpfr_add_d(precise.a, precise.a, tl, MPFR_RNDN); // exact in 300 bits
        mpfr_set_emin(mpfr_get_emin_min());
        mpfr_exp(precise.r, precise.a, MPFR_RNDN);
        for (const ExpPair e : {expFirst(th, tl), expPair(th, tl)}) {
            mpfr_t difference;
            mpfr_init2(difference, 300);
            mpfr_mul_2si(difference, precise.r, -e.scale, MPFR_RNDN);
            mpfr_sub_d(difference, difference, e.hi, MPFR_RNDN);
            mpfr_sub_d(difference, difference, e.lo, MPFR_RNDN);
            worst = std::max(worst, std::fabs(mpfr_get_d(difference, MPFR_RNDN)) / e.error);
            mpfr_clear(difference);
        }
        mpfr_set_emin(-1073);
    }
    return worst;
}

// The fast evaluation's pair and bound, where it applies: its error against
// a 300-bit value over the bound (must stay below 1).
double boundRatio(Function f, Arguments args, Mpfr& precise) {
    using namespace crmath::detail;
    if (f == Function::pow) return powerExpRatio(args, precise);
    double hi, lo, error;
    int scale = 0;
    const double ax = std::fabs(args.x);
    if ((f == Function::sin && ax >= 0x1p-26 && ax < kSinKernelBeyond) ||
        (f == Function::cos && ax >= kSinKernelLowest && ax < kSinKernelBeyond)) {
        const auto p = sinKernel<ScalarLanes>(args.x, f == Function::cos ? 1 : 0);
        hi = p.hi, lo = p.lo, error = p.error;
    } else if ((f == Function::sin || f == Function::cos) && ax >= kSinKernelBeyond &&
               ax < std::numeric_limits<double>::infinity()) {
        const auto p = sinLargeKernel(args.x, f == Function::cos ? 1 : 0);
        hi = p.hi, lo = p.lo, error = p.error;
    } else if (f == Function::exp && args.x >= kExpUnderflow && args.x <= kExpLargest) {
        const auto p = expPair(args.x, 0);
        hi = p.hi, lo = p.lo, error = p.error, scale = p.scale;
    } else if (f == Function::log && args.x > 0 && args.x < std::numeric_limits<double>::infinity() && args.x != 1) {
        const auto p = logPair(args.x);
        hi = p.hi, lo = p.lo, error = p.error;
    } else {
        return -1;
    }
    // Subnormal results of e^x are checked unscaled too: the widest
    // exponent range for this evaluation, the doubles' after it.
    mpfr_set_emin(mpfr_get_emin_min());
    precise.evaluate(f, args);
    mpfr_mul_2si(precise.r, precise.r, -scale, MPFR_RNDN);
    mpfr_t difference;
    mpfr_init2(difference, 300);
    auto ratioOf = [&](double pairHi, double pairLo, double pairError) {
        mpfr_sub_d(difference, precise.r, pairHi, MPFR_RNDN);
        mpfr_sub_d(difference, difference, pairLo, MPFR_RNDN);
        return std::fabs(mpfr_get_d(difference, MPFR_RNDN)) / pairError;
    };
    double ratio = ratioOf(hi, lo, error);
    if (f == Function::log) { // the first steps too
        const auto p = logFirst(args.x);
        ratio = std::max(ratio, ratioOf(p.hi, p.lo, p.error));
    } else if (f == Function::exp) {
        const auto p = expFirst(args.x, 0);
        ratio = std::max(ratio, ratioOf(p.hi, p.lo, p.error));
    } else if ((f == Function::sin || f == Function::cos) && ax < kSinKernelBeyond) {
        const auto p = sinFirst(args.x, f == Function::cos ? 1 : 0);
        ratio = std::max(ratio, ratioOf(p.hi, p.lo, p.error));
    }
    mpfr_clear(difference);
    mpfr_set_emin(-1073);
    return ratio;
}

// Checks a batch of arguments: scalar results, the sine's vector forms, and
// one argument in 64 against the fast evaluation's bound.
void checkBatch(Function f, const std::vector<Arguments>& batch, Mpfr& exact, Mpfr& precise, Tally& tally) {
    std::vector<double> expected(batch.size());
    uint64_t bounded = 0;
    double worst = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        expected[i] = exact.rounded(f, batch[i]);
        const double got = ours(f, batch[i]);
        if (!sameBits(got, expected[i])) tally.mismatch("scalar", f, batch[i], got, expected[i]);
        if (i % 64 == 0) {
            const double ratio = boundRatio(f, batch[i], precise);
            if (ratio >= 0) ++bounded, worst = std::max(worst, ratio);
            if (ratio >= 1) tally.mismatch("error bound", f, batch[i], ratio, 1);
        }
    }
    uint64_t vectorCompared = 0;
    for (const ScalarForm form : {ScalarForm::portable, ScalarForm::fused}) {
        if (!crmath::detail::hasScalarForm(form)) continue;
        const auto function = static_cast<crmath::detail::ScalarFunction>(f); // the same order
        for (size_t i = 0; i < batch.size(); ++i) {
            const double got = crmath::detail::scalarIn(form, function, batch[i].x, batch[i].y);
            if (!sameBits(got, expected[i])) tally.mismatch("scalar form", f, batch[i], got, expected[i]);
        }
        vectorCompared += batch.size();
    }
    if (f == Function::sin) {
        std::vector<double> x(batch.size()), y(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) x[i] = batch[i].x;
        for (SinForm form : {SinForm::portable, SinForm::wide256, SinForm::wide512}) {
            if (!crmath::detail::hasSinForm(form)) continue;
            crmath::detail::sinOfEachIn(form, x.data(), y.data(), x.size());
            for (size_t i = 0; i < batch.size(); ++i)
                if (!sameBits(y[i], expected[i])) tally.mismatch("vector", f, batch[i], y[i], expected[i]);
            vectorCompared += batch.size();
        }
    }
    std::lock_guard<std::mutex> hold(tally.lock);
    tally.compared += batch.size();
    tally.vectorCompared += vectorCompared;
    tally.bounded += bounded;
    tally.worstBoundRatio = std::max(tally.worstBoundRatio, worst);
}

bool run(Function f, uint64_t count, double seconds, unsigned threads, uint64_t seed) {
    Tally tally;
    const auto start = Clock::now();
    const std::vector<Source> drawn = sources(f);
    {
        Mpfr exact(53), precise(300);
        checkBatch(f, hardCases(f), exact, precise, tally);
        mpfr_free_cache();
    }
    const uint64_t hardCount = tally.compared;
    std::atomic<uint64_t> taken{0};
    constexpr uint64_t kBatch = 4096;
    auto work = [&](unsigned worker) {
        Mpfr exact(53), precise(300);
        std::mt19937_64 generator(seed * 1000003 + static_cast<uint64_t>(f) * 101 + worker);
        std::vector<Arguments> batch;
        for (uint64_t round = 0;; ++round) {
            const uint64_t first = taken.fetch_add(kBatch);
            if (first >= count) break;
            if (seconds > 0 && std::chrono::duration<double>(Clock::now() - start).count() > seconds) break;
            const Source& source = drawn[(round + worker) % drawn.size()];
            batch.clear();
            for (uint64_t i = 0; i < std::min(kBatch, count - first); ++i) batch.push_back(source.draw(generator));
            checkBatch(f, batch, exact, precise, tally);
        }
        mpfr_free_cache(); // this thread's constants
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work, t);
    for (auto& w : workers) w.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %llu arguments (%llu hard cases; sources:", kNames[static_cast<int>(f)],
                static_cast<unsigned long long>(tally.compared), static_cast<unsigned long long>(hardCount));
    for (const Source& s : drawn) std::printf(" %s,", s.name);
    std::printf(" whole batches in turn), %llu results of the other forms (scalar and vector), %llu error bounds "
                "(worst %.3f of the bound); "
                "%llu mismatches; %.0f s\n",
                static_cast<unsigned long long>(tally.vectorCompared), static_cast<unsigned long long>(tally.bounded),
                tally.worstBoundRatio, static_cast<unsigned long long>(tally.mismatches), elapsed);
    std::fflush(stdout);
    return tally.mismatches == 0;
}

} // namespace

int main(int argc, char** argv) {
    uint64_t count = 1000000, seed = 1;
    double seconds = 0;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Function> functions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::strtod(argv[++i], nullptr) : 0.0; };
        if (arg == "--count")
            count = static_cast<uint64_t>(next());
        else if (arg == "--seconds")
            seconds = next(), count = UINT64_MAX / 2;
        else if (arg == "--threads")
            threads = static_cast<unsigned>(next());
        else if (arg == "--seed")
            seed = static_cast<uint64_t>(next());
        else {
            bool known = false;
            for (int f = 0; f < 5; ++f)
                if (arg == kNames[f]) functions.push_back(static_cast<Function>(f)), known = true;
            if (!known) {
                std::fprintf(stderr, "usage: math_oracle [--count N] [--seconds S] [--threads T] [--seed S] "
                                     "[sin|cos|exp|log|pow]...\n");
                return 2;
            }
        }
    }
    if (functions.empty()) functions = {Function::sin, Function::cos, Function::exp, Function::log, Function::pow};
    bool ok = true;
    for (Function f : functions) ok = run(f, count, seconds, threads, seed) && ok;
    // No exact evaluation may end unsettled at its last precision (exact.cpp).
    const uint32_t ceilings = crmath::detail::exactEvaluationsAtCeiling();
    std::printf("exact evaluations: %u, deepest %u digits, %u ended at the ceiling unsettled\n",
                crmath::detail::exactEvaluations(), crmath::detail::exactDeepestDigits(), ceilings);
    return ok && ceilings == 0 ? 0 : 1;
}
