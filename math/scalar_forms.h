// The forms of the scalar functions, each of which gives the same bits:
// chosen at run time by crmath::sin and the others, named here so that tests
// run each form this processor has.
#pragma once

namespace crmath::detail {

enum class ScalarForm { portable, fused };
enum class ScalarFunction { sin, cos, exp, log, pow };

bool hasScalarForm(ScalarForm form);
// f(x) (pow: x^y) in the given form, which this processor must have.
double scalarIn(ScalarForm form, ScalarFunction f, double x, double y = 0);

} // namespace crmath::detail
