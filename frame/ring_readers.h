// Fractional readers of a power-of-two ring of 16-bit samples. The ring holds
// N = 2^k samples; `ringMask` is its byte size minus one (2N - 1), so every
// sample index wraps modulo N. The read index is in samples.
//
//   kind 0  whole sample        sample[trunc(r)]
//   kind 1  linear              between sample[i] and sample[i + 1]
//   kind 2  sinc                `order` taps of sin(x) / x around r
//   kind 3  Lagrange            the polynomial through `order` taps
//
// Any other kind reads whole samples. The order is capped at 255.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime.h"

using RingReader = double (*)(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);

enum RingReaderKind : uint8_t { READ_WHOLE = 0, READ_LINEAR = 1, READ_SINC = 2, READ_LAGRANGE = 3 };

RingReader ringReader(uint32_t kind);

// Read indices below this have a whole part that fits an int32_t.
inline constexpr double kWholeIndexLimit = 2147483648.0;

// The sample a read index falls on, wrapped by the caller's mask.
inline uint32_t sampleIndex(double index) { return static_cast<uint32_t>(static_cast<uint64_t>(toInt64(index))); }

// The two cheap readers are defined here, so that an engine reading through
// the linear one (most of them, once per voice per sample) has it inlined.
inline double readWhole(const int16_t* ring, double index, uint32_t ringMask, uint32_t) {
    if (index >= 0 && index < kWholeIndexLimit) // inside a ring: the plain conversion, the same whole part
        return ring[static_cast<uint32_t>(static_cast<int32_t>(index)) & (ringMask >> 1)];
    return ring[sampleIndex(index) & (ringMask >> 1)];
}

inline double readLinear(const int16_t* ring, double index, uint32_t ringMask, uint32_t) {
    const uint32_t mask = ringMask >> 1;
    if (index >= 0 && index < kWholeIndexLimit) {
        // Inside a ring (the usual case) the whole part fits 32 bits, and the
        // plain conversion gives the same whole part and fraction.
        const auto whole = static_cast<int32_t>(index);
        const double f = index - whole;
        const auto i = static_cast<uint32_t>(whole);
        return ring[i & mask] * (1 - f) + ring[(i + 1) & mask] * f;
    }
    const uint32_t i = sampleIndex(index);
    const double f = index - std::trunc(index);
    return ring[i & mask] * (1 - f) + ring[(i + 1) & mask] * f;
}

double readSinc(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);
double readLagrange(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);
