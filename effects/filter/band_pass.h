// Band-pass filter with click generator, shared by the telephone and radio
// sounds:
//
//   x ─► clicks ─► ring 1 ─► FIR pass × gain ─► [ring 2 ─► FIR pass × gain] ─► × W + x × (1 − W) ─► y
//
// The 32 coefficients are the right half of a Hamming-windowed band-pass
// kernel between the edges F and E, recomputed whenever the edges (curves)
// change. Their sines and cosines come from three-term recurrences, so a
// sample costs six library calls. Each pass reads only the 32 samples before
// the one just written, so every pass delays by one sample.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "curves/curve.h"
#include "fir_block.h"
#include "frame/sample_ring.h"
#include "math/crmath.h"

inline constexpr uint16_t kBandPassTaps = 32;
// The window's π has ten digits, as the filter was designed; the kernel
// itself uses the double nearest π. Both are kept for the same coefficients.
inline constexpr double kWindowPi = 3.141592654;
// The kernel's positions start this far off zero, so its first sin(u) / u is
// not 0 / 0.
inline constexpr double kKernelOffset = 1e-5;

struct FilterRing {
    SampleRing ring; // 2 × taps samples
    uint32_t writeIndex;
};

struct BandPassFir {
    uint16_t tapCount;
    double* window;       // 2 × taps Hamming points
    double* coefficients; // taps
    double low, high;     // the edges the coefficients were computed for
};

// A line character: band edges in Hz at which F = 2 × low / rate, E = 2 × high / rate.
struct LineCharacter {
    double lowEdge, highEdge; // normalised numerators: F = lowEdge / sampleRate
    double gain;
    uint32_t clickMagnitudeMask;
    uint32_t clickProbabilityMask;
};

template <int Rings>
struct BandPassChannel {
    ChannelHeader clip; // first: the loops read it
    Curve wetCurve;
    Curve lowEdgeCurve;
    Curve highEdgeCurve;
    double wetBase, wetRange;
    double lowEdgeBase, lowEdgeRange;
    double highEdgeBase, highEdgeRange;
    BandPassFir filter;
    FilterRing rings[Rings];
    double gain;
    uint32_t clickMagnitudeMask;
    uint32_t clickProbabilityMask;
    int16_t* output;
    int16_t* input;
};

// Telephone (two passes) and radio (one pass) differ only in their line
// characters and the number of passes.
template <int Rings>
struct BandPassEngine {
    using Channel = BandPassChannel<Rings>;
    static constexpr bool runsWide = true;
    static constexpr bool drawsPerSample = true; // the clicks

    // The character `index` of the operator's table; an index beyond it
    // cannot run.
    template <size_t Characters>
    static Setup configureWith(Channel& c, const LineCharacter (&table)[Characters], uint32_t index) {
        if (index >= Characters) return Setup::badControl;
        const LineCharacter& line = table[index];
        for (Curve* curve : {&c.wetCurve, &c.lowEdgeCurve, &c.highEdgeCurve})
            *curve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        c.wetBase = 1.0;
        c.wetRange = 0;
        c.lowEdgeBase = line.lowEdge / c.clip.sampleRate;
        c.highEdgeBase = line.highEdge / c.clip.sampleRate;
        c.lowEdgeRange = c.highEdgeRange = 0;
        c.gain = line.gain;
        c.clickMagnitudeMask = line.clickMagnitudeMask;
        c.clickProbabilityMask = line.clickProbabilityMask;
        c.filter.tapCount = kBandPassTaps;
        return Setup::ok;
    }

    // Reseeds the process-wide generator, so every prepared run clicks alike.
    static Setup allocate(Channel& c) {
        processSrand(0);
        const uint32_t taps = c.filter.tapCount;
        c.filter.window = static_cast<double*>(allocateZeroed(2 * taps * sizeof(double)));
        if (c.filter.window == nullptr) return Setup::noMemory;
        for (uint32_t i = 0; i < taps; ++i) {
            c.filter.window[i] = 0.54 - 0.46 * crmath::cos(i * 2 * (kWindowPi / 64));
            c.filter.window[2 * taps - 1 - i] = c.filter.window[i];
        }
        c.filter.coefficients = static_cast<double*>(allocateZeroed(taps * sizeof(double)));
        if (c.filter.coefficients == nullptr) return Setup::noMemory;
        for (FilterRing& r : c.rings)
            if (const Setup result = allocateRing(r.ring, taps); result != Setup::ok) return result;
        return Setup::ok;
    }

    static void reset(Channel& c) {
        setupCurve(c.wetCurve);
        setupCurve(c.lowEdgeCurve);
        setupCurve(c.highEdgeCurve);
        for (FilterRing& r : c.rings) {
            clearRing(r.ring);
            r.writeIndex = 0;
        }
        c.filter.low = c.filter.high = std::numeric_limits<double>::quiet_NaN();
    }

    // The coefficients depend on the edges alone: edges equal to the last
    // sample's give the same coefficients, which are kept.
    static void computeCoefficients(BandPassFir& filter, double low, double high) {
        if (low == filter.low && high == filter.high) return;
        filter.low = low;
        filter.high = high;
        constexpr double kPi = std::numbers::pi;
        const double alpha = (high - low) * kPi * 0.5;
        const double beta = (high + low) * kPi * 0.5;
        const double twoCosAlpha = 2 * crmath::cos(alpha);
        const double twoCosBeta = 2 * crmath::cos(beta);
        double sine2 = crmath::sin(kKernelOffset - 2 * alpha), sine1 = crmath::sin(kKernelOffset - alpha);
        double cosine2 = crmath::cos(kKernelOffset - 2 * beta), cosine1 = crmath::cos(kKernelOffset - beta);
        double u = kKernelOffset;
        const int taps = filter.tapCount;
        for (int k = 0; k < taps; ++k) {
            const double sine = twoCosAlpha * sine1 - sine2;
            const double cosine = twoCosBeta * cosine1 - cosine2;
            const int j = taps - 1 - k;
            filter.coefficients[j] = sine / u * cosine * (high - low) * filter.window[j];
            sine2 = sine1;
            sine1 = sine;
            cosine2 = cosine1;
            cosine1 = cosine;
            u += alpha;
        }
    }

    // The 32 samples before the one just written, the oldest first.
    static double pass(const BandPassFir& filter, const FilterRing& r) {
        const uint32_t mask = r.ring.sampleMask();
        const uint32_t taps = filter.tapCount;
        double y = 0;
        for (uint32_t j = 0; j < taps; ++j)
            y += filter.coefficients[j] * r.ring.start[(r.writeIndex - taps + j) & mask];
        return y;
    }

    static int32_t click(const Channel& c, int32_t x) {
        const int32_t r = processRand();
        const uint32_t chance = static_cast<uint32_t>(r) & c.clickProbabilityMask;
        if (chance == 0) return limit16(x + static_cast<int32_t>(processRand() & c.clickMagnitudeMask));
        if (chance == 1) return limit16(x - static_cast<int32_t>(processRand() & c.clickMagnitudeMask));
        return x;
    }

    static void process(Channel& c, uint32_t count) {
        // Edges and mix that do not move give the same coefficients for every
        // sample: the passes then run a block at a time.
        if (c.wetCurve.evaluation == &zeroCurveValue && c.lowEdgeCurve.evaluation == &zeroCurveValue &&
            c.highEdgeCurve.evaluation == &zeroCurveValue) {
            processSteady(c, count);
            return;
        }
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
            const double wet = c.wetBase + c.wetRange * evaluateCurve(c.wetCurve, c.clip.position, c.clip.totalSamples);
            const double low =
                c.lowEdgeBase + c.lowEdgeRange * evaluateCurve(c.lowEdgeCurve, c.clip.position, c.clip.totalSamples);
            const double high =
                c.highEdgeBase + c.highEdgeRange * evaluateCurve(c.highEdgeCurve, c.clip.position, c.clip.totalSamples);
            computeCoefficients(c.filter, low, high);
            const int32_t x = c.input[i];
            int16_t feed = static_cast<int16_t>(click(c, x));
            double y = 0;
            for (int k = 0; k < Rings; ++k) {
                FilterRing& r = c.rings[k];
                r.ring.start[r.writeIndex] = feed;
                y = pass(c.filter, r);
                feed = saturate16(y * c.gain);
            }
            c.output[i] = saturate16(y * c.gain * wet + x * (1 - wet));
            for (FilterRing& r : c.rings) r.writeIndex = (r.writeIndex + 1) & r.ring.sampleMask();
        }
    }

    // The same arithmetic a block at a time: the clicks in sample order, then
    // each pass over the block. A pass's output for sample n reads only ring
    // samples before n, so outputs are independent of each other: they are
    // summed side by side, each over its taps in the same order as `pass`.
    static constexpr uint32_t kBlock = 256;

    static void processSteady(Channel& c, uint32_t count) {
        const uint32_t n = std::min(count, c.clip.totalSamples - std::min(c.clip.totalSamples, c.clip.position));
        const double wet = c.wetBase + c.wetRange * 0.0;
        computeCoefficients(c.filter, c.lowEdgeBase + c.lowEdgeRange * 0.0, c.highEdgeBase + c.highEdgeRange * 0.0);
        const uint32_t taps = c.filter.tapCount;
        const double* coefficients = c.filter.coefficients;
        int16_t feed[kBlock];
        double history[kBandPassTaps + kBlock];
        double y[kBlock], mixed[kBlock];
        for (uint32_t done = 0; done < n;) {
            const uint32_t b = std::min(kBlock, n - done);
            const int16_t* input = c.input + done;
            for (uint32_t i = 0; i < b; ++i) feed[i] = static_cast<int16_t>(click(c, input[i]));
            for (int k = 0; k < Rings; ++k) {
                FilterRing& r = c.rings[k];
                const uint32_t mask = r.ring.sampleMask();
                for (uint32_t j = 0; j < taps; ++j) history[j] = r.ring.start[(r.writeIndex - taps + j) & mask];
                for (uint32_t i = 0; i < b; ++i) history[taps + i] = feed[i];
                // The ring ends as if every sample had been written: its last samples.
                const uint32_t kept = std::min(b, r.ring.samples());
                copyIntoRing(r.ring, (r.writeIndex + b - kept) & mask, feed + b - kept, kept);
                r.writeIndex = (r.writeIndex + b) & mask;
                firBlock(coefficients, taps, history, y, b);
                if (k + 1 < Rings) {
                    for (uint32_t i = 0; i < b; ++i) mixed[i] = y[i] * c.gain;
                    saturate16(mixed, feed, b);
                }
            }
            for (uint32_t i = 0; i < b; ++i) {
                const int32_t x = input[i];
                mixed[i] = y[i] * c.gain * wet + x * (1 - wet);
            }
            saturate16(mixed, c.output + done, b);
            done += b;
        }
        c.clip.position += n;
    }
    static constexpr std::tuple steps{&process};

    static void release(Channel& c) {
        releaseMemory(c.filter.window);
        releaseMemory(c.filter.coefficients);
        for (FilterRing& r : c.rings) freeRing(r.ring);
    }
};
