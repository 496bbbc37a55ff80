// The FIR block's groups of outputs side by side in vector registers of
// any width (fir_block.h chooses the width).
#pragma once

#include <cstdint>
#include <cstring>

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
