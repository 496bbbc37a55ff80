// The vector form of the sine, included by each file that builds one form
// (sin_vector.cpp for the baseline registers, sin_wide256.cpp and
// sin_wide512.cpp compiled for wider ones). Everything here lies in an
// unnamed namespace on purpose: each including file gets its own copy,
// compiled for that file's registers, and none can replace another's at link
// time.
#pragma once

#include <cstring>

#include "crmath.h"
#include "sin_cos_kernel.h"

namespace crmath::detail {
namespace {

constexpr int kLanes = 8;
typedef double Doubles __attribute__((vector_size(8 * kLanes)));
typedef int64_t Integers __attribute__((vector_size(8 * kLanes)));

// Eight doubles at a time; a form with wider registers replaces `product`
// (one fused multiply-add) and the table reads (gathers).
struct VectorLanes {
    using Real = Doubles;
    using Integer = Integers;
    static Integer toBits(Real x) { return reinterpret_cast<Integer>(x); }
    static Real fromBits(Integer bits) { return reinterpret_cast<Real>(bits); }
    static Real magnitude(Real x) { return fromBits(toBits(x) & INT64_MAX); }
    static Pair<Real> product(Real a, Real b) { return dekkerProduct<VectorLanes>(a, b); }
    static Real tableHi(Integer index) {
        Real out;
        for (int i = 0; i < kLanes; ++i) out[i] = kSinOfSteps[index[i]].hi;
        return out;
    }
    static Real tableLo(Integer index) {
        Real out;
        for (int i = 0; i < kLanes; ++i) out[i] = kSinOfSteps[index[i]].lo;
        return out;
    }
    static bool any(Integer mask) {
        int64_t folded = 0;
        for (int i = 0; i < kLanes; ++i) folded |= mask[i];
        return folded != 0;
    }
};

// The kernel over `count` values, kLanes at a time (a last partial group is
// filled with a value inside the kernel's range). Lanes outside the kernel's
// arguments or whose rounding test fails are answered by the scalar sin.
template <class Lanes>
void sinEach(const double* x, double* result, size_t count) {
    for (size_t first = 0; first < count; first += kLanes) {
        const size_t n = count - first < kLanes ? count - first : kLanes;
        Doubles in = {1, 1, 1, 1, 1, 1, 1, 1};
        std::memcpy(&in, x + first, n * sizeof(double));
        const Doubles magnitude = Lanes::magnitude(in);
        const Integers inRange = (magnitude >= 0x1p-26) & (magnitude < kSinKernelBeyond);
        const auto [hi, lo, error] = sinKernel<Lanes>(in, 0);
        const Doubles low = hi + (lo - error), high = hi + (lo + error);
        const Integers unsettled = ~(inRange & (low == high));
        Doubles out = low;
        if (Lanes::any(unsettled))
            for (size_t i = 0; i < n; ++i)
                if (unsettled[i]) out[i] = crmath::sin(in[i]);
        std::memcpy(result + first, &out, n * sizeof(double));
    }
}

} // namespace
} // namespace crmath::detail
