// The forms of sinOfEach, each of which gives the same bits: chosen at run
// time by sinOfEach, named here so that tests run each form this processor
// has.
#pragma once

#include <cstddef>

namespace crmath::detail {

enum class SinForm { portable, wide256, wide512 };

bool hasSinForm(SinForm form);
void sinOfEachIn(SinForm form, const double* x, double* result, size_t count);

// The wide forms, in files of their own compiled for their registers.
void sinOfEachWide256(const double* x, double* result, size_t count);
void sinOfEachWide512(const double* x, double* result, size_t count);

} // namespace crmath::detail
