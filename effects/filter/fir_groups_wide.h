// The FIR block's groups in 256- and 512-bit registers, compiled for them
// and run only where the processor has them (fir_block.h chooses).
#pragma once

#include <cstdint>

#include "fir_groups.h"
#include "frame/runtime.h"

#if defined(FX_WIDE_REGISTERS)
__attribute__((target("avx"))) inline uint32_t passGroups256(const double* coefficients, uint32_t taps,
                                                             const double* history, double* y, uint32_t b) {
    return passGroups<4>(coefficients, taps, history, y, b);
}
FX_WIDE inline uint32_t passGroups512(const double* coefficients, uint32_t taps, const double* history, double* y,
                                      uint32_t b) {
    return passGroups<8>(coefficients, taps, history, y, b);
}
#endif
