// A power-of-two ring of 16-bit samples, placed at the first address inside
// an allocation of twice its size that is aligned to its own size, so that a
// position wraps with one mask. Sizes are computed in 64 bits and capped: a
// control value that asks for an absurd ring fails prepare instead of
// wrapping a 32-bit size.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>

#include "curves/ring_readers.h"
#include "loops.h"

struct SampleRing {
    void* allocation;
    int16_t* start;
    uint32_t mask; // byte size - 1
    uint32_t size; // byte size, a power of two
    uint32_t samples() const { return size / 2; }
    uint32_t sampleMask() const { return mask >> 1; }
};

// The smallest power-of-two byte size whose samples exceed `span` (2^k with
// k the significant bits of 2 × span); at least one sample.
constexpr uint64_t ringBytesFor(uint64_t span) { return span == 0 ? 2 : uint64_t{1} << std::bit_width(2 * span); }

inline Setup allocateRing(SampleRing& ring, uint64_t span) {
    const uint64_t bytes = ringBytesFor(span);
    if (span > kMaxBufferBytes || 2 * bytes > kMaxBufferBytes) return Setup::badControl;
    ring.size = static_cast<uint32_t>(bytes);
    ring.mask = static_cast<uint32_t>(bytes - 1);
    ring.allocation = allocateZeroed(2 * bytes);
    if (ring.allocation == nullptr) return Setup::noMemory;
    const auto address = reinterpret_cast<uintptr_t>(ring.allocation);
    ring.start = reinterpret_cast<int16_t*>((address + bytes) & ~static_cast<uintptr_t>(bytes - 1));
    return Setup::ok;
}

inline void clearRing(SampleRing& ring) {
    if (ring.allocation != nullptr) std::memset(ring.allocation, 0, 2 * static_cast<size_t>(ring.size));
}

inline void freeRing(SampleRing& ring) {
    releaseMemory(ring.allocation);
    ring.start = nullptr;
}

// Reads the ring `behind` samples (fractional) before `writeIndex`; a read
// position before the ring's start wraps once by the ring's length.
inline double readBehind(const SampleRing& ring, RingReader reader, uint32_t order, uint32_t writeIndex,
                         double behind) {
    double r = writeIndex - behind;
    if (r < 0) r = r + ring.samples();
    if (reader == &readLinear) return readLinear(ring.start, r, ring.mask, order);
    return reader(ring.start, r, ring.mask, order);
}

// Copies `count` samples out of / into the ring from `position` on, wrapping
// at its end.
inline void copyFromRing(const SampleRing& ring, uint32_t position, int16_t* samples, uint32_t count) {
    const uint32_t first = std::min(count, ring.samples() - position);
    std::memcpy(samples, ring.start + position, first * sizeof(int16_t));
    std::memcpy(samples + first, ring.start, (count - first) * sizeof(int16_t));
}
inline void copyIntoRing(SampleRing& ring, uint32_t position, const int16_t* samples, uint32_t count) {
    const uint32_t first = std::min(count, ring.samples() - position);
    std::memcpy(ring.start + position, samples, first * sizeof(int16_t));
    std::memcpy(ring.start, samples + first, (count - first) * sizeof(int16_t));
}

// Whole samples of a delay for sizing a ring: below 0 counts as 0.
inline uint64_t spanSamples(double delay) { return delay > 0 ? static_cast<uint64_t>(toInt64(delay)) : 0; }
