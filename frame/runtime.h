// Small helpers every operator shares: the one double-to-integer conversion,
// 16-bit limiting, the process-wide random generator, checked allocation and
// the failure log record.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host_services.h"

// Truncates toward zero. Defined for every input: NaN gives 0 and values
// beyond the integer's range saturate, so no conversion is undefined.
template <class Int>
constexpr Int truncateTo(double value) {
    if (value != value) return 0;
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    // max + 1 is a power of two and therefore exact in a double.
    constexpr double beyond = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (value <= lowest) return std::numeric_limits<Int>::min();
    if (value >= beyond) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

constexpr int32_t toInt32(double value) { return truncateTo<int32_t>(value); }
constexpr int64_t toInt64(double value) { return truncateTo<int64_t>(value); }
constexpr uint32_t toUint32(double value) { return truncateTo<uint32_t>(value); }

// The 16-bit sample range, as doubles.
inline constexpr double kSampleMaximum = 32767.0;
inline constexpr double kSampleMinimum = -32768.0;

// toInt32 written without branches, so that a loop over it converts several
// values per instruction; the same value.
constexpr int32_t toInt32NoBranch(double value) {
    constexpr double lowest = std::numeric_limits<int32_t>::min(), highest = std::numeric_limits<int32_t>::max();
    double v = value == value ? value : 0.0; // NaN gives 0
    v = v > lowest ? v : lowest;             // the processors' maximum and minimum
    v = v < highest ? v : highest;
    return static_cast<int32_t>(v);
}

// toInt32 over an array; every value is toInt32's.
inline void toInt32(const double* values, int32_t* integers, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) integers[i] = toInt32NoBranch(values[i]);
}

// Limits an integer to the 16-bit sample range.
template <class Int>
constexpr int16_t limit16(Int value) {
    return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

// Limits a double to the 16-bit sample range and keeps it a double (NaN stays
// NaN), for sums that are limited before they are scaled or stored.
constexpr double limitToSampleRange(double value) {
    // value > maximum ? maximum : value < minimum ? minimum : value, in the
    // forms of the processors' minimum and maximum (NaN is kept).
    const double v = kSampleMaximum < value ? kSampleMaximum : value;
    return kSampleMinimum > v ? kSampleMinimum : v;
}

// Truncate toward zero, then limit to the 16-bit sample range.
constexpr int16_t saturate16(double value) { return limit16(toInt32(value)); }

// saturate16 written without branches, so that a loop over it converts
// several samples per instruction; the same value.
constexpr int16_t saturate16NoBranch(double value) {
    double v = value == value ? value : 0.0;     // NaN gives 0
    v = v > kSampleMinimum ? v : kSampleMinimum; // the processors' maximum and minimum
    v = v < kSampleMaximum ? v : kSampleMaximum;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// saturate16 over an array; every value is saturate16's.
inline void saturate16(const double* values, int16_t* samples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) samples[i] = saturate16NoBranch(values[i]);
}

// Walks `count` steps through a circular buffer of `length` from
// `position` in pieces that do not wrap: run(step, position, steps) for
// each. Returns the position after the last step.
template <class Run>
uint32_t inRuns(uint32_t position, uint32_t length, uint32_t count, Run run) {
    for (uint32_t i = 0; i < count;) {
        const uint32_t n = count - i < length - position ? count - i : length - position;
        run(i, position, n);
        i += n;
        position += n;
        if (position == length) position = 0;
    }
    return position;
}

// Wide registers. A block loop compiled a second time with FX_WIDE runs its
// conversions, limits and sums in 512-bit registers: the same operations on
// each value (no fused multiply-add: contraction is off), so the same
// results. wideRegisters() says whether this processor can run it; it only
// reads a flag the C runtime filled in at start-up.
#if defined(__x86_64__) && defined(__linux__)
#define FX_WIDE_REGISTERS 1
#define FX_WIDE __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))
inline bool wideRegisters() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}
#endif

// Settling. After a sound, a stable filter's or follower's state decays
// through silence toward zero and on into subnormal numbers, where many
// processors take a slow path on every operation. A state below
// kSettledState is set to zero instead. Call the state the plain computation
// would keep there the residue; setting it to zero changes no output sample
// of a recursion that meets (a)-(c):
//
// (a) It keeps the residue small. Without input no later state is more than
//     2^40 times the largest state now, and rounding adds at most a relative
//     2^-52 and an absolute 2^-1074 an operation, so the residue stays below
//     2^-559. A follower that decays only shrinks it. The state-variable
//     filter with damping 1 and kLeastAbsorbing <= f <= 1 steps (band, low)
//     by a matrix M with complex eigenvalues of modulus r = sqrt(1 - f), and
//     M^n = s_n M - r^2 s_(n-1) with |s_n| <= n r^(n-1), so every entry of
//     M^n stays below 3 n r^(n-1) <= 6 / (e f) < 2^22; high = -band - low
//     at most twice that.
// (b) No output shows it. Call a value clean where both computations hold
//     the same. A sum of a clean c and a value t below b that may differ is
//     clean when |c| >= 2^56 b (t is under a quarter of c's last place, so
//     c + t rounds to c in both); otherwise it is below 2^57 b. A product by
//     a constant of at most 16 makes b 16 times larger. An output sample takes
//     at most six such steps from the state, so where it is not clean it is
//     below 2^-559 * 2^(57 * 6) = 2^-217 in both computations: truncated to
//     0 in both.
// (c) The next input absorbs it. The first non-zero input x (a 16-bit
//     sample, |x| >= 1) enters before any output is computed from the new
//     state: high = x - band - low is x in both (the residue is under a
//     quarter of x's last place); band += f * high and low += f * band add
//     the residue to f * x and about f^2 * x, at least 2^-41, so both are
//     clean; a follower takes |x| itself, and a threshold of at least
//     kLeastAbsorbing compares the residue as it compares 0. From then on
//     both computations hold the same state.
//
// So a recursion settles every group of states that the input absorbs at
// once, by itself, whatever the other groups hold (they meet only in
// outputs, (b)); a delay line, whose cells are rewritten one at a time over
// its length, absorbs nothing at once and does not settle.
inline constexpr double kSettledState = 0x1p-600;
inline constexpr double kLeastAbsorbing = 0x1p-20;

// Sets the states to zero once every one of them has settled.
template <class... States>
void settleStates(States&... states) {
    if (((std::abs(states) < kSettledState) && ...)) ((states = 0), ...);
}

// The low 16 bits, as a 16-bit store of a wider integer keeps them.
constexpr int16_t wrap16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

// Truncate toward zero, then keep the low 16 bits: a loud sum wraps around.
constexpr int16_t wrapped16(double value) { return wrap16(toInt32(value)); }

// The process-wide generator, values 0..32767.
inline int32_t processRand() {
#if defined(_WIN32)
    return std::rand();
#else
    return nextProcessRandom(fxRandomState);
#endif
}

inline void processSrand(uint32_t seed) {
#if defined(_WIN32)
    std::srand(seed);
#else
    fxSrand(seed);
#endif
}

#if !defined(_WIN32)
// The generator's step s -> a*s + c taken n times at once:
// a^n * s + c * (a^(n-1) + ... + 1), modulo 2^32 as every step is.
struct RandomLeap {
    uint32_t multiplier = 1, increment = 0;
};
constexpr RandomLeap randomLeap(uint32_t steps) {
    RandomLeap leap;
    for (uint32_t i = 0; i < steps; ++i) {
        leap.multiplier *= kProcessRandomMultiplier;
        leap.increment = leap.increment * kProcessRandomMultiplier + kProcessRandomIncrement;
    }
    return leap;
}
#endif

// The process-wide generator as a loop draws from it: the state is held in a
// register and written back when the loop ends, rather than loaded and stored
// through memory at every draw, so a run of draws costs a multiply and an add
// each. Around code that draws from the generator itself (a random curve's
// new value) the loop lends the state back and takes it again. On Windows the
// state is the C runtime's own: every draw is its rand().
class LoopRandom {
public:
#if defined(_WIN32)
    int32_t next() { return std::rand(); }
    void lend() {}
    void take() {}
    void draws(int32_t* values, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) values[k] = std::rand();
    }
#else
    LoopRandom() = default;
    LoopRandom(const LoopRandom&) = delete;
    LoopRandom& operator=(const LoopRandom&) = delete;
    ~LoopRandom() { lend(); }
    int32_t next() { return nextProcessRandom(state); }
    void lend() { fxRandomState = state; }
    void take() { state = fxRandomState; }

    // The next `count` draws in turn into `values`. Past the first 16, each
    // state is the one 16 draws before it taken 16 steps at once (kLeap),
    // so the states are computed side by side rather than one after another.
    void draws(int32_t* values, uint32_t count) {
        auto* states = reinterpret_cast<uint32_t*>(values); // the states first, then their values in place
        for (uint32_t k = 0; k < count && k < kLeapSteps; ++k) {
            nextProcessRandom(state);
            states[k] = state;
        }
        for (uint32_t k = kLeapSteps; k < count; ++k)
            states[k] = states[k - kLeapSteps] * kLeap.multiplier + kLeap.increment;
        if (count > 0) state = states[count - 1];
        for (uint32_t k = 0; k < count; ++k) values[k] = processRandomValue(states[k]);
    }

private:
    static constexpr uint32_t kLeapSteps = 16; // one 512-bit register of states
    static constexpr RandomLeap kLeap = randomLeap(kLeapSteps);
    uint32_t state = fxRandomState;
#endif
};

// Zeroed memory, or null. Kept out of line and never a tail call, so a test
// host that fails the k-th allocation of a module sees the module as caller.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
inline void*
allocateZeroed(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
    void* memory = std::calloc(1, static_cast<size_t>(bytes));
#if defined(__GNUC__)
    __asm__ volatile("" : "+r"(memory));
#endif
    return memory;
}

template <class T>
inline void releaseMemory(T*& pointer) {
    std::free(const_cast<void*>(static_cast<const void*>(pointer)));
    pointer = nullptr;
}

// Largest ring, line or table an operator allocates; a control value that
// asks for more fails prepare instead of wrapping a 32-bit size.
inline constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 28;

inline void logFailure(const HostServices& host, int32_t line, const char* sourcePath) {
    host.message(LOG_FAILURE, line, sourcePath, LOG_CODE, " ");
}
