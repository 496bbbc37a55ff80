// A power-of-two ring of 16-bit samples, placed at the first address inside
// an allocation of twice its size that is aligned to its own size, so that a
// position wraps with one mask. Sizes are computed in 64 bits and capped: a
// control value that asks for an absurd ring fails prepare instead of
// wrapping a 32-bit size.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "delay_span.h"
#include "loops.h"
#include "ring_blocks_wide512.h"
#include "ring_readers.h"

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
// position before the ring's start wraps once by the ring's length. The
// reader is any callable (a loop that has chosen its reader passes it
// inline) or, in readBehind, the channel's reader.
template <class Reader>
inline double readBehindWith(const SampleRing& ring, Reader reader, uint32_t order, uint32_t writeIndex,
                             double behind) {
    double r = writeIndex - behind;
    if (r < 0) r = r + ring.samples();
    return reader(ring.start, r, ring.mask, order);
}
inline double readBehind(const SampleRing& ring, RingReader reader, uint32_t order, uint32_t writeIndex,
                         double behind) {
    if (reader == &readLinear) return readBehindWith(ring, readLinear, order, writeIndex, behind);
    if (reader == &readWhole) return readBehindWith(ring, readWhole, order, writeIndex, behind);
    return readBehindWith(ring, reader, order, writeIndex, behind);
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

// ---- Blocks of linear reads --------------------------------------------------
//
// An effect without feedback (voices, taps) can write a whole block of input
// into its ring and then read every voice over the block, two reads per
// vector step, instead of one write and a few reads per sample. The values
// are readBehind's with the linear reader, sample for sample.

// The delay below which a block of `count` writes stays clear of the oldest
// sample read.
inline double farthestAfterBlock(const SampleRing& ring, uint32_t count) {
    return static_cast<double>(ring.samples()) - count - 2;
}

// The longest block of writes, at most `count`, that keeps clear of reads as
// far as `farthest` behind (readableAfterBlock's upper bound); 0 when none
// does. A ring sized to its longest delay leaves room for short blocks only.
inline uint32_t blockBeforeFarthest(const SampleRing& ring, double farthest, uint32_t count) {
    // count <= room keeps farthest < samples - count - 2.
    const double room = static_cast<double>(ring.samples()) - 3 - farthest;
    if (!(room >= 1)) return 0; // NaN too
    return room >= count ? count : static_cast<uint32_t>(room);
}

// `span` widened by `count` more delays.
inline DelaySpan delaySpan(const double* behind, uint32_t count, DelaySpan span = {}) {
    uint32_t i = 0;
#if defined(FX_WIDE_REGISTERS)
    if (wideRegisters()) i = delaySpanWide(behind, count, span);
#endif
#if defined(__SSE2__)
    // Four chains of minima and of maxima, so that they overlap.
    __m128d least[4], most[4], unordered = _mm_setzero_pd();
    for (int k = 0; k < 4; ++k) {
        least[k] = _mm_set1_pd(span.nearest);
        most[k] = _mm_set1_pd(span.farthest);
    }
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 4; ++k) {
            const __m128d b = _mm_loadu_pd(behind + i + 2 * k);
            least[k] = _mm_min_pd(b, least[k]); // a NaN in b keeps the chain's value
            most[k] = _mm_max_pd(b, most[k]);
            unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(b, b));
        }
    least[0] = _mm_min_pd(_mm_min_pd(least[0], least[1]), _mm_min_pd(least[2], least[3]));
    most[0] = _mm_max_pd(_mm_max_pd(most[0], most[1]), _mm_max_pd(most[2], most[3]));
    span.nearest = std::min(_mm_cvtsd_f64(least[0]), _mm_cvtsd_f64(_mm_unpackhi_pd(least[0], least[0])));
    span.farthest = std::max(_mm_cvtsd_f64(most[0]), _mm_cvtsd_f64(_mm_unpackhi_pd(most[0], most[0])));
    span.numbers = span.numbers && _mm_movemask_pd(unordered) == 0;
#endif
    for (; i < count; ++i) {
        const double b = behind[i];
        span.numbers = span.numbers && b == b;
        span.nearest = b < span.nearest ? b : span.nearest;
        span.farthest = b > span.farthest ? b : span.farthest;
    }
    return span;
}

// Whether the `count` writes from write index `first` on can all be made
// before reads `behind` them: every read lies at least one sample behind its
// own write (so it never meets a later one), and the writes stay clear of the
// oldest sample read. The read indices then lie inside the ring. For one
// delay held over the block, or every delay of a span.
inline bool readableAfterBlock(const SampleRing& ring, double behind, uint32_t count) {
    return behind >= 1.0 && behind < farthestAfterBlock(ring, count); // NaN is not
}
inline bool readableAfterBlock(const SampleRing& ring, const DelaySpan& span, uint32_t count) {
    return span.numbers && readableAfterBlock(ring, span.nearest, count) &&
           readableAfterBlock(ring, span.farthest, count);
}

// How many of the `count` reads `behind` successive writes from write index
// `first` on can be made before any of those writes, when a line feeds
// itself: every read lies so far behind that no sample written since the
// run began is read. The read indices then lie inside the ring. 0 when a
// run is shorter than `leastRun` (or a delay is not a number).
inline uint32_t readableBeforeBlock(const SampleRing& ring, const double* behind, uint32_t count, uint32_t leastRun) {
    const DelaySpan span = delaySpan(behind, count);
    if (!span.numbers || !(span.farthest <= ring.samples()) || !(span.nearest >= leastRun + 1.0)) return 0;
    return std::min(count, toUint32(span.nearest) - 1);
}

// The whole number of samples every one of `count` delays is, or -1 when
// they differ or are not whole numbers within the ring.
inline int64_t heldWholeDelay(const double* behind, uint32_t count, double length) {
    const double held = behind[0];
    if (!(held >= 0 && held <= length) || held != std::trunc(held)) return -1;
    // Compared bit for bit (a −0 among +0 only takes the general path), so
    // that the compiler compares several at once.
    const auto bits = std::bit_cast<uint64_t>(held);
    uint64_t differ = 0;
    for (uint32_t k = 1; k < count; ++k) differ |= std::bit_cast<uint64_t>(behind[k]) ^ bits;
    return differ == 0 ? static_cast<int64_t>(held) : -1;
}

// out[i] = readBehind(ring, readLinear, …, (first + i) & mask, behind[i]),
// for delays whose read indices lie inside the ring once wrapped (as
// readableAfterBlock and readableBeforeBlock make sure).
inline void readLinearBlock(const SampleRing& ring, uint32_t first, const double* behind, double* out, uint32_t count) {
    const int16_t* samples = ring.start;
    const uint32_t mask = ring.sampleMask();
    const double length = ring.samples();
#if defined(FX_WIDE_REGISTERS)
    const bool wide = wideRegisters();
#endif
    // Runs of writes that do not wrap: write index `at` + k.
    inRuns(first & mask, ring.samples(), count, [&](uint32_t i, uint32_t at, uint32_t run) {
        const double* runBehind = behind + i;
        double* runOut = out + i;
        // A delay held at a whole number of samples reads the samples
        // themselves (the fraction is 0, and a × 1 + b × 0 is a).
        if (const int64_t held = heldWholeDelay(runBehind, run, length); held >= 0) {
            const uint32_t from = (at - static_cast<uint32_t>(held)) & mask;
            inRuns(from, ring.samples(), run, [&](uint32_t j, uint32_t p, uint32_t n) {
                const int16_t* source = samples + p;
                double* to = runOut + j;
                for (uint32_t q = 0; q < n; ++q) to[q] = source[q];
            });
            return;
        }
        uint32_t k = 0;
#if defined(FX_WIDE_REGISTERS)
        if (wide) k = readLinearRunWide(samples, mask, length, at, runBehind, runOut, run);
#endif
#if defined(__SSE2__)
        const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0),
                      wrap = _mm_set1_pd(length);
        __m128d write = _mm_set_pd(static_cast<double>(at + k + 1), static_cast<double>(at + k));
        for (; k + 2 <= run; k += 2, write = _mm_add_pd(write, two)) {
            __m128d r = _mm_sub_pd(write, _mm_loadu_pd(runBehind + k));
            const __m128d before = _mm_cmplt_pd(r, zero);
            r = _mm_or_pd(_mm_and_pd(before, _mm_add_pd(r, wrap)), _mm_andnot_pd(before, r));
            const __m128i whole = _mm_cvttpd_epi32(r);
            const __m128d f = _mm_sub_pd(r, _mm_cvtepi32_pd(whole));
            const auto at0 = static_cast<uint32_t>(_mm_cvtsi128_si32(whole));
            const auto at1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1)));
            const __m128d a = _mm_set_pd(samples[at1 & mask], samples[at0 & mask]);
            const __m128d b = _mm_set_pd(samples[(at1 + 1) & mask], samples[(at0 + 1) & mask]);
            _mm_storeu_pd(runOut + k, _mm_add_pd(_mm_mul_pd(a, _mm_sub_pd(one, f)), _mm_mul_pd(b, f)));
        }
#endif
        for (; k < run; ++k) {
            double r = static_cast<double>(at + k) - runBehind[k];
            if (r < 0) r = r + length;
            runOut[k] = readLinear(samples, r, ring.mask, 2);
        }
    });
}

// sum[i] = readLinearBlock's value for a delay `behind` held over the block,
// × gain, + sum[i]: one tap of several, added in. A whole number of samples
// reads the samples themselves, in the same pass.
inline void addHeldTap(const SampleRing& ring, uint32_t first, double behind, double gain, double* sum,
                       uint32_t count) {
    const double length = ring.samples();
    if (behind >= 0 && behind <= length && behind == std::trunc(behind)) { // readLinearBlock's held path
        const uint32_t from = ((first & ring.sampleMask()) - static_cast<uint32_t>(behind)) & ring.sampleMask();
        inRuns(from, ring.samples(), count, [&](uint32_t i, uint32_t at, uint32_t n) {
            const int16_t* source = ring.start + at;
            double* to = sum + i;
            for (uint32_t k = 0; k < n; ++k) to[k] = source[k] * gain + to[k];
        });
        return;
    }
    for (uint32_t done = 0; done < count;) {
        constexpr uint32_t kPart = 256;
        double delays[kPart], taps[kPart];
        const uint32_t part = std::min(kPart, count - done);
        std::fill_n(delays, part, behind);
        readLinearBlock(ring, first + done, delays, taps, part);
        for (uint32_t k = 0; k < part; ++k) sum[done + k] = taps[k] * gain + sum[done + k];
        done += part;
    }
}

// Whole samples of a delay for sizing a ring: below 0 counts as 0.
inline uint64_t spanSamples(double delay) { return delay > 0 ? static_cast<uint64_t>(toInt64(delay)) : 0; }
