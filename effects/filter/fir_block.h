// y[i] = Σ_j coefficients[j] × history[i + j] over a block of outputs, each
// output's products added in the tap order from a sum of 0: outputs side by
// side in the widest vector registers the processor has (512, 256 or 128
// bits), then the rest one at a time. Every lane adds the same products in
// the same order, so every width gives the same sums.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/runtime.h"

// `Lanes` doubles in one vector (GCC's vector extension; named through a
// specialisation, since GCC drops vector_size on a dependent alias).
template <int Lanes>
struct DoubleLanes;
template <>
struct DoubleLanes<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct DoubleLanes<4> {
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct DoubleLanes<8> {
    typedef double type __attribute__((vector_size(64)));
};

// y[i] = Σ_j coefficients[j] × history[i + j], j in order from a sum of 0,
// over whole groups of 4 × Lanes outputs: four vector registers of sums
// while the taps go by, each lane adding its own products in the tap order.
// Returns how many outputs it wrote.
template <int Lanes>
[[gnu::always_inline]] inline uint32_t passGroups(const double* coefficients, uint32_t taps, const double* history,
                                                  double* y, uint32_t b) {
    using Vector = typename DoubleLanes<Lanes>::type;
    static_assert(sizeof(Vector) == Lanes * sizeof(double));
    constexpr uint32_t kGroup = 4 * Lanes;
    uint32_t i = 0;
    for (; i + kGroup <= b; i += kGroup) {
        Vector sums[4] = {};
        const double* window = history + i;
        for (uint32_t j = 0; j < taps; ++j, ++window) {
            const double coefficient = coefficients[j];
            for (int k = 0; k < 4; ++k) {
                Vector samples;
                std::memcpy(&samples, window + k * Lanes, sizeof samples);
                sums[k] += coefficient * samples;
            }
        }
        std::memcpy(y + i, sums, sizeof sums);
    }
    return i;
}

#if defined(FX_WIDE_REGISTERS)
// The groups in 256- or 512-bit registers, on processors that have them.
__attribute__((target("avx"))) inline uint32_t passGroups256(const double* coefficients, uint32_t taps,
                                                             const double* history, double* y, uint32_t b) {
    return passGroups<4>(coefficients, taps, history, y, b);
}
FX_WIDE inline uint32_t passGroups512(const double* coefficients, uint32_t taps, const double* history, double* y,
                                      uint32_t b) {
    return passGroups<8>(coefficients, taps, history, y, b);
}
#endif

// The widest groups the processor has (read per block, no static to
// initialise in a plug-in's run), then the rest one output at a time.
inline void firBlock(const double* coefficients, uint32_t taps, const double* history, double* y, uint32_t b) {
    uint32_t i = 0;
#if defined(FX_WIDE_REGISTERS)
    if (wideRegisters())
        i = passGroups512(coefficients, taps, history, y, b);
    else if (__builtin_cpu_supports("avx"))
        i = passGroups256(coefficients, taps, history, y, b);
#endif
    i += passGroups<2>(coefficients, taps, history + i, y + i, b - i);
    for (; i < b; ++i) {
        double sum = 0;
        for (uint32_t j = 0; j < taps; ++j) sum += coefficients[j] * history[i + j];
        y[i] = sum;
    }
}
