// y[i] = Σ_j coefficients[j] × history[i + j] over a block of outputs, each
// output's products added in the tap order from a sum of 0: outputs side by
// side in the widest vector registers the processor has (512, 256 or 128
// bits), then the rest one at a time. Every lane adds the same products in
// the same order, so every width gives the same sums.
#pragma once

#include <cstdint>

#include "fir_groups.h"
#include "fir_groups_wide.h"
#include "frame/runtime.h"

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
