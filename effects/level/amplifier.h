// Amplifier engine: every sample times a gain g(p) = curve(p) × depth + base.
//
//   x ─► × (curve(p) · depth + base gain) ─► trunc ─► into 16 bits by mode ─► y
//
// An optional analysis pass over the whole clip finds the extremes first, so
// a constant gain can bring the loudest sample to a target (maximum volume,
// normalise); with a waveform curve and no analysis it is a tremolo. The
// mode says how a product beyond 16 bits comes back into range: wrap,
// saturate or fold.
#pragma once

#include "curves/curve.h"
#include "curves/notation.h"
#include "frame/loops.h"

struct AmplifierChannel {
    ChannelHeader clip; // first: the loops read it
    Curve gainCurve;
    uint8_t mode;            // 0 wrap, 1 saturate, 2 wrap, 3 fold
    uint8_t analysisRequest; // non-zero: read the whole clip first
    double baseGain;
    double endGain;
    double depth;
    int32_t peak;
    int32_t trough;
    int16_t* output;
    int16_t* input;
};

// The shared steps; an operator adds its configure step, its failure lines
// and its source path.
struct AmplifierEngine {
    using Channel = AmplifierChannel;

    // After configure: extremes cleared, the gain curve set up.
    static void prepareAnalysis(Channel& c) {
        c.peak = 0;
        c.trough = 0;
        setupCurve(c.gainCurve);
    }

    static void analyse(Channel& c, uint32_t count) {
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
            const int32_t s = c.input[i];
            if (s > c.peak) {
                c.peak = s;
            } else if (s < c.trough) {
                c.trough = s;
            }
        }
    }

    // Turns the base gain (a target level) into target ÷ the clip's extreme.
    static void deriveGain(Channel& c) {
        if (c.peak == 0 && c.trough == 0) {
            c.baseGain = 1.0;
        } else {
            c.trough = -c.trough;
            c.baseGain = c.baseGain / std::max(c.peak, c.trough);
        }
        c.endGain = c.baseGain;
        c.depth = 0.0;
        c.gainCurve.kind = CURVE_ZERO;
        setupCurve(c.gainCurve);
    }

    static int16_t wrap(int32_t v) { return wrap16(v); }
    static int16_t saturate(int32_t v) { return limit16(v); }
    // Brings v back by whole turns of 65536, then keeps the low 16 bits.
    static int16_t wrapByTurns(int32_t v) {
        int64_t w = v;
        if (w > 32767) w = ((w - 32768) & 0xFFFF) - 32768;
        if (w < -32768) w = ((w - 32767) & 0xFFFF) + 32767;
        return wrap16(static_cast<int32_t>(w));
    }
    // Reflects at the two limits until in range (a triangle of period 131070).
    static int16_t fold(int32_t v) {
        int64_t m = (static_cast<int64_t>(v) + 32768) % 131070;
        if (m < 0) m += 131070;
        if (m > 65535) m = 131070 - m;
        return static_cast<int16_t>(m - 32768);
    }

    // A block of the curve's values at a time (in position order, as one
    // by one), then the products and their conversions over the block.
    template <int16_t (*Range)(int32_t)>
    static void amplify(Channel& c, uint32_t count) {
        if (c.clip.position >= c.clip.totalSamples) return;
        const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
        CurveWindow window;
        double product[kCurveBlock];
        int32_t whole[kCurveBlock];
        for (uint32_t done = 0; done < n;) {
            const uint32_t part = std::min(kCurveBlock, n - done);
            windowValues(window, c.gainCurve, c.clip.position, part, c.clip.totalSamples, product);
            const int16_t* input = c.input + done;
            int16_t* output = c.output + done;
            const double depth = c.depth, base = c.baseGain;
            for (uint32_t i = 0; i < part; ++i) product[i] = input[i] * (product[i] * depth + base);
            toInt32(product, whole, part);
            for (uint32_t i = 0; i < part; ++i) output[i] = Range(whole[i]);
            c.clip.position += part;
            done += part;
        }
    }
    static constexpr std::tuple steps{&amplify<wrap>, &amplify<saturate>, &amplify<wrapByTurns>, &amplify<fold>};
    static uint8_t mode(const Channel& c) { return c.mode; }
    // Only a curve whose values are not the position's alone (random) draws.
    static bool draws(const Channel& c) { return !positionOnly(c.gainCurve); }

    static void release(Channel& c) { releaseMemory(c.gainCurve.parameters); }
};
