/*
 * Reads a ring at a fractional index by weighting `order` samples, starting half the order before
 * the whole part, with either sin(x)/x weights or Lagrange polynomial weights. Both readers limit
 * the sum to the 16-bit range, and ringReader maps a kind number to one of the four readers.
 */
#include "ring_readers.h"

#include <cmath>
#include <numbers>

#include "math/crmath.h"

double readSinc(const int16_t* ring, double index, uint32_t ringMask, uint32_t order) {
    if (order > 255) order = 255;
    const uint32_t mask = ringMask >> 1;
    const int64_t whole = toInt64(index);
    const int64_t half = order / 2;
    // Adding N leaves the tap the same modulo N. For index 10.3 and order 4, the taps are samples
    // 8 to 11 at distances 2.3, 1.3, 0.3 and -0.7, times pi for the sinc.
    const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(whole - half)) + mask + 1;
    double x = (index - static_cast<double>(whole - half)) * std::numbers::pi;
    double sum = 0;
    // With order 0 no tap is read and the result is 0.
    for (uint32_t j = 0; j < order; ++j) {
        // x is 0 only when the index falls exactly on a tap, where sin(x)/x tends to 1.
        const double weight = x == 0.0 ? 1.0 : crmath::sin(x) / x;
        sum += ring[(first + j) & mask] * weight;
        x -= std::numbers::pi;
    }
    return limitToSampleRange(sum);
}

double readLagrange(const int16_t* ring, double index, uint32_t ringMask, uint32_t order) {
    if (order > 255) order = 255;
    const uint32_t mask = ringMask >> 1;
    const int64_t whole = toInt64(index);
    const int64_t half = order / 2;
    const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(whole - half)) + mask + 1;
    // u is the index measured from the first tap: 2.3 in the example above. The weights are the
    // basis polynomials at nodes 0 to order - 1.
    const double u = index - static_cast<double>(whole - half);
    double sum = 0;
    for (uint32_t j = 0; j < order; ++j) {
        double weight = 1;
        for (uint32_t m = 0; m < order; ++m)
            if (m != j) weight *= (u - m) / (static_cast<double>(j) - static_cast<double>(m));
        sum += ring[(first + j) & mask] * weight;
    }
    return limitToSampleRange(sum);
}

RingReader ringReader(uint32_t kind) {
    switch (kind) {
    case READ_LINEAR: return readLinear;
    case READ_SINC: return readSinc;
    case READ_LAGRANGE: return readLagrange;
    default: return readWhole;
    }
}
