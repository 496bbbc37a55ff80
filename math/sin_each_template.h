// The vector form of the sine, included by each file that builds one form
// (sin_each_baseline.cpp for the baseline registers, sin_each_wide256.cpp and
// sin_each_wide512.cpp compiled for wider ones). Everything here lies in an
// unnamed namespace on purpose: each including file gets its own copy,
// compiled for that file's registers, and none can replace another's at link
// time.
#pragma once

#include <cstring>

#include "crmath.h"
#include "sin_cos_kernel.h"

namespace crmath::detail {
namespace {

// N doubles at a time in GCC's vector extensions; a form with wider
// registers derives from this and replaces `product` (one fused multiply-add)
// and the table reads (gathers).
template <int N>
struct VectorTypes;
// (GCC ignores vector_size on a typedef whose size depends on a template
// parameter, so each width is spelled out.)
template <>
struct VectorTypes<2> {
    typedef double Real __attribute__((vector_size(16)));
    typedef int64_t Integer __attribute__((vector_size(16)));
};
template <>
struct VectorTypes<4> {
    typedef double Real __attribute__((vector_size(32)));
    typedef int64_t Integer __attribute__((vector_size(32)));
};
template <>
struct VectorTypes<8> {
    typedef double Real __attribute__((vector_size(64)));
    typedef int64_t Integer __attribute__((vector_size(64)));
};

template <int N>
struct VectorLanes {
    static constexpr int kCount = N;
    using Real = typename VectorTypes<N>::Real;
    using Integer = typename VectorTypes<N>::Integer;
    static Integer toBits(Real x) { return reinterpret_cast<Integer>(x); }
    static Real fromBits(Integer bits) { return reinterpret_cast<Real>(bits); }
    static Real magnitude(Real x) { return fromBits(toBits(x) & INT64_MAX); }
    static Pair<Real> product(Real a, Real b) { return dekkerProduct<VectorLanes>(a, b); }
    static Real tableHi(Integer index) {
        Real out;
        for (int i = 0; i < N; ++i) out[i] = kSinOfSteps[index[i]].hi;
        return out;
    }
    static Real tableLo(Integer index) {
        Real out;
        for (int i = 0; i < N; ++i) out[i] = kSinOfSteps[index[i]].lo;
        return out;
    }
    static bool any(Integer mask) {
        int64_t folded = 0;
        for (int i = 0; i < N; ++i) folded |= mask[i];
        return folded != 0;
    }
};

// One group: the first step's result for each lane, and in `unsettled` the
// lanes outside the kernel's arguments or whose rounding test fails.
template <class Lanes>
inline typename Lanes::Real sinGroup(typename Lanes::Real in, typename Lanes::Integer& unsettled) {
    using Real = typename Lanes::Real;
    using Integer = typename Lanes::Integer;
    const Real magnitude = Lanes::magnitude(in);
    const Integer inRange = (magnitude >= 0x1p-26) & (magnitude < kSinKernelBeyond);
    const auto [index, rh, rl, reductionError] = reduceSteps<Lanes>(in, 0);
    const auto [hi, lo, error] = sinFirstOfReduced<Lanes>(index, rh, rl, reductionError);
    const Real low = hi + (lo - error), high = hi + (lo + error);
    unsettled = ~(inRange & (low == high));
    return low;
}

// The first step over `count` values, Lanes::kCount at a time (a last
// partial group is filled with a value inside the kernel's range). Lanes
// outside the kernel's arguments or whose rounding test fails are answered by
// the scalar sin, after the groups: the loop holds no call, so its constants
// stay in registers. Their arguments are kept aside, since x may be result.
template <class Lanes>
void sinEach(const double* x, double* result, size_t count) {
    using Real = typename Lanes::Real;
    using Integer = typename Lanes::Integer;
    constexpr size_t kCount = Lanes::kCount;
    constexpr int kLate = 64;
    size_t lateAt[kLate];
    double lateX[kLate];
    int late = 0;
    auto settle = [&] {
        for (int i = 0; i < late; ++i) result[lateAt[i]] = crmath::sin(lateX[i]);
        late = 0;
    };
    auto keepAside = [&](size_t first, const Real& in, const Integer& unsettled, size_t n) __attribute__((noinline)) {
        if (late > kLate - static_cast<int>(kCount)) settle();
        for (size_t i = 0; i < n; ++i)
            if (unsettled[i]) {
                lateAt[late] = first + i;
                lateX[late++] = in[i];
            }
    };
    size_t first = 0;
    for (; count - first >= kCount; first += kCount) {
        Real in;
        std::memcpy(&in, x + first, sizeof in);
        Integer unsettled;
        const Real out = sinGroup<Lanes>(in, unsettled);
        std::memcpy(result + first, &out, sizeof out);
        if (__builtin_expect(Lanes::any(unsettled), 0)) keepAside(first, in, unsettled, kCount);
    }
    if (first < count) {
        const size_t n = count - first;
        Real in = Real{} + 1.0;
        std::memcpy(&in, x + first, n * sizeof(double));
        Integer unsettled;
        const Real out = sinGroup<Lanes>(in, unsettled);
        std::memcpy(result + first, &out, n * sizeof(double));
        keepAside(first, in, unsettled, n);
    }
    settle();
}

} // namespace
} // namespace crmath::detail
