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

#include <cstdint>

using RingReader = double (*)(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);

enum RingReaderKind : uint8_t { READ_WHOLE = 0, READ_LINEAR = 1, READ_SINC = 2, READ_LAGRANGE = 3 };

RingReader ringReader(uint32_t kind);

double readWhole(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);
double readLinear(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);
double readSinc(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);
double readLagrange(const int16_t* ring, double index, uint32_t ringMask, uint32_t order);
