// Hall reverberation network, one copy per channel:
//
//   x ─► early line, 10–20 taps spread exponentially ─► e ─┬─► 10–25 damped combs ─► mean
//   ▲                       │ feedback k                    │              │
//   └───────────────────────┘                               │   four allpasses ─► t
//   out = ((9 t + 0.5 e) × wet + x × (1 − wet)) × output gain, saturated
//
// The room type picks the column of a preset table; each channel varies its
// early and comb delay ranges by a random 0.90..1.10 (left draws first), so
// the two networks differ and a mono source gains width.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "curves/curve.h"
#include "eight_combs_wide512.h"
#include "frame/loops.h"
#include "math/crmath.h"

struct HallChannel {
    ChannelHeader clip; // first: the loops read it
    Curve wetCurve;
    Curve earlyFeedbackCurve;
    Curve tapGainCurve; // a power ramp over the taps
    Curve combFeedbackCurve;
    double wetBase, wetRange;
    double earlyFeedbackBase, earlyFeedbackRange;
    double combFeedbackBase, combFeedbackRange;
    double firstTapGain, lastTapGain, tapGainRange;
    double earlyMinimum, earlyMaximum, earlyRange; // in samples
    double combMinimum, combMaximum, combRange;    // in samples
    double allpassScale;
    double outputGain;
    double combBrightness; // 1: no damping
    uint32_t tapCount;
    uint32_t* tapReadPositions;
    uint32_t earlyWriteIndex;
    double* tapGains;
    uint32_t combCount;
    uint32_t* combPositions;
    uint32_t* combLengths;
    double* combDamping;
    double* combLowPass;
    uint32_t earlyLineLength;
    uint32_t allpassPositions[4];
    uint32_t allpassLengths[4];
    double allpassA[4];
    double allpassB[4];
    double* earlyLine;
    double** combBuffers;
    double* allpassBuffers[4];
    int16_t* output;
    int16_t* input;
};

namespace hall {

inline constexpr int kRoomTypes = 7;

struct RoomType {
    double wetBase, wetPerIntensity;
    double earlyFeedback, combFeedback;
    double firstTapGain, lastTapGain, tapGainExponent;
    uint32_t tapCount, combCount;
    double earlyMinimumMs, earlyMaximumMs, combMinimumMs, combMaximumMs;
    double allpassScale;
    double outputGain, outputGainPerIntensitySquared;
    double combBrightness;
};

// One row per room type, in the order the choice offers them.
// clang-format off
inline constexpr RoomType kRoomTable[kRoomTypes] = {
    {// Large hall
     .wetBase = 0.6, .wetPerIntensity = 0.35,
     .earlyFeedback = 0.65, .combFeedback = 0.75,
     .firstTapGain = 1.0, .lastTapGain = 0.15, .tapGainExponent = 1,
     .tapCount = 16, .combCount = 25,
     .earlyMinimumMs = 10, .earlyMaximumMs = 250, .combMinimumMs = 130, .combMaximumMs = 700,
     .allpassScale = 1.75,
     .outputGain = 3, .outputGainPerIntensitySquared = 5,
     .combBrightness = 0.95},
    {// Medium hall
     .wetBase = 0.5, .wetPerIntensity = 0.35,
     .earlyFeedback = 0.6, .combFeedback = 0.7,
     .firstTapGain = 1.0, .lastTapGain = 0.1, .tapGainExponent = 1,
     .tapCount = 12, .combCount = 16,
     .earlyMinimumMs = 20, .earlyMaximumMs = 200, .combMinimumMs = 100, .combMaximumMs = 300,
     .allpassScale = 1.0,
     .outputGain = 2.25, .outputGainPerIntensitySquared = 2.5,
     .combBrightness = 0.65},
    {// Small room
     .wetBase = 0.4, .wetPerIntensity = 0.3,
     .earlyFeedback = 0.3, .combFeedback = 0.7,
     .firstTapGain = 1.0, .lastTapGain = 0.1, .tapGainExponent = 1,
     .tapCount = 10, .combCount = 14,
     .earlyMinimumMs = 20, .earlyMaximumMs = 100, .combMinimumMs = 60, .combMaximumMs = 180,
     .allpassScale = 1.0,
     .outputGain = 1.5, .outputGainPerIntensitySquared = 1.5,
     .combBrightness = 0.9},
    {// Chamber
     .wetBase = 0.6, .wetPerIntensity = 0.25,
     .earlyFeedback = 0.5, .combFeedback = 0.4,
     .firstTapGain = 1.0, .lastTapGain = 0.25, .tapGainExponent = 2,
     .tapCount = 14, .combCount = 20,
     .earlyMinimumMs = 10, .earlyMaximumMs = 100, .combMinimumMs = 80, .combMaximumMs = 200,
     .allpassScale = 1.5,
     .outputGain = 2, .outputGainPerIntensitySquared = 1.5,
     .combBrightness = 0.5},
    {// Stairwell
     .wetBase = 0.75, .wetPerIntensity = 0.2,
     .earlyFeedback = 0.9, .combFeedback = 0.5,
     .firstTapGain = 1.0, .lastTapGain = 0.25, .tapGainExponent = 1,
     .tapCount = 20, .combCount = 16,
     .earlyMinimumMs = 20, .earlyMaximumMs = 90, .combMinimumMs = 60, .combMaximumMs = 350,
     .allpassScale = 1.0,
     .outputGain = 3.5, .outputGainPerIntensitySquared = 4.5,
     .combBrightness = 0.95},
    {// Canyon
     .wetBase = 0.5, .wetPerIntensity = 0.3,
     .earlyFeedback = 0.5, .combFeedback = 0.4,
     .firstTapGain = 0.2, .lastTapGain = 1.0, .tapGainExponent = 1,
     .tapCount = 10, .combCount = 10,
     .earlyMinimumMs = 10, .earlyMaximumMs = 350, .combMinimumMs = 100, .combMaximumMs = 300,
     .allpassScale = 2.5,
     .outputGain = 1, .outputGainPerIntensitySquared = 0.75,
     .combBrightness = 0.3},
    {// Dense plate
     .wetBase = 0.95, .wetPerIntensity = 0.05,
     .earlyFeedback = 0.4, .combFeedback = 0.7,
     .firstTapGain = 1.0, .lastTapGain = 0.1, .tapGainExponent = 1,
     .tapCount = 10, .combCount = 16,
     .earlyMinimumMs = 20, .earlyMaximumMs = 140, .combMinimumMs = 100, .combMaximumMs = 300,
     .allpassScale = 1.0,
     .outputGain = 6, .outputGainPerIntensitySquared = 1,
     .combBrightness = 1.0},
};
// clang-format on

inline constexpr uint32_t kMostTaps = 20;
static_assert([] {
    for (const RoomType& room : kRoomTable)
        if (room.tapCount == 0 || room.tapCount > kMostTaps) return false;
    return true;
}());

inline constexpr double kAllpassLengths[4] = {225, 341, 439, 556};
inline constexpr double kAllpassA[4] = {0.72, 0.63, 0.57, 0.49};

inline double variation() { return 0.9 + (processRand() % 21) / 100.0; }

// Fills the channel from the room type's column; false for a type beyond
// the table or a tap-gain record that cannot be had.
inline Setup configure(HallChannel& c, uint32_t roomType, int32_t intensity) {
    if (roomType >= kRoomTypes) return Setup::badControl;
    const RoomType& room = kRoomTable[roomType];
    const double k = intensity / 100.0;
    const double rate = c.clip.sampleRate;
    auto* exponent = static_cast<RampParams*>(allocateZeroed(sizeof(RampParams)));
    if (exponent == nullptr) return Setup::noMemory;
    c.wetCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    c.earlyFeedbackCurve = c.wetCurve;
    c.combFeedbackCurve = c.wetCurve;
    c.tapGainCurve = Curve{CURVE_RAMP, nullptr, c.clip.totalSamples, c.clip.sampleRate, exponent};
    c.wetBase = room.wetBase + room.wetPerIntensity * k;
    c.earlyFeedbackBase = room.earlyFeedback;
    c.combFeedbackBase = room.combFeedback;
    c.firstTapGain = room.firstTapGain;
    c.lastTapGain = room.lastTapGain;
    exponent->exponent = room.tapGainExponent;
    c.tapCount = room.tapCount;
    c.combCount = room.combCount;
    c.earlyMinimum = rate * room.earlyMinimumMs / 1000;
    c.earlyMaximum = rate * room.earlyMaximumMs / 1000;
    c.combMinimum = rate * room.combMinimumMs / 1000;
    c.combMaximum = rate * room.combMaximumMs / 1000;
    c.allpassScale = room.allpassScale;
    c.outputGain = room.outputGain + room.outputGainPerIntensitySquared * (k * k);
    c.combBrightness = room.combBrightness;
    c.wetRange = c.earlyFeedbackRange = c.combFeedbackRange = 0;
    c.tapGainRange = c.lastTapGain - c.firstTapGain;
    c.earlyMinimum *= variation();
    c.earlyMaximum *= variation();
    c.earlyRange = c.earlyMaximum - c.earlyMinimum;
    c.combMinimum *= variation();
    c.combMaximum *= variation();
    c.combRange = c.combMaximum - c.combMinimum;
    return Setup::ok;
}

// A line or buffer length: at least one sample, so a position can always
// wrap (very low sample rates would give 0).
inline uint32_t lengthOf(double samples) { return std::max<uint32_t>(1, toUint32(samples)); }

template <class T>
inline bool allocateArray(T*& array, uint64_t count) {
    array = static_cast<T*>(allocateZeroed(count * sizeof(T)));
    return array != nullptr;
}

inline Setup allocate(HallChannel& c) {
    const double earlyLength = std::trunc(1.2 * c.earlyMaximum);
    if (!(earlyLength * sizeof(double) <= static_cast<double>(kMaxBufferBytes))) return Setup::badControl;
    c.earlyLineLength = lengthOf(earlyLength);
    const double s = c.clip.sampleRate / 44100.0 * c.allpassScale;
    for (int i = 0; i < 4; ++i) {
        c.allpassLengths[i] = lengthOf(s * kAllpassLengths[i]);
        c.allpassA[i] = kAllpassA[i];
        c.allpassB[i] = 1 - kAllpassA[i] * kAllpassA[i];
    }
    if (!allocateArray(c.earlyLine, c.earlyLineLength) || !allocateArray(c.tapReadPositions, c.tapCount) ||
        !allocateArray(c.tapGains, c.tapCount) || !allocateArray(c.combPositions, c.combCount) ||
        !allocateArray(c.combLengths, c.combCount) || !allocateArray(c.combDamping, c.combCount) ||
        !allocateArray(c.combLowPass, c.combCount) || !allocateArray(c.combBuffers, c.combCount))
        return Setup::noMemory;

    // Offsets above the minimum grow geometrically; the last comb is as long
    // as the maximum.
    const double ratio = crmath::exp(crmath::log(c.combRange) * (1.0 / c.combCount));
    double power = 1;
    for (uint32_t i = 0; i < c.combCount; ++i) {
        power *= ratio;
        c.combLengths[i] = lengthOf(c.combMinimum + power);
    }
    // Damping from 0.5 d upwards by 0.4 d / n per comb, by repeated subtraction.
    const double d = 1 - c.combBrightness;
    const double step = ((0.7 * d - 0.2 * d) - (0.2 * d + 0.7 * d)) / c.combCount;
    double damping = 0.7 * d - 0.2 * d;
    for (uint32_t i = 0; i < c.combCount; ++i) {
        c.combDamping[i] = damping;
        damping -= step;
    }
    for (uint32_t i = 0; i < c.combCount; ++i)
        if (!allocateArray(c.combBuffers[i], c.combLengths[i])) return Setup::noMemory;
    for (int a = 0; a < 4; ++a)
        if (!allocateArray(c.allpassBuffers[a], c.allpassLengths[a])) return Setup::noMemory;
    return Setup::ok;
}

inline void reset(HallChannel& c) {
    setupCurve(c.wetCurve);
    setupCurve(c.earlyFeedbackCurve);
    setupCurve(c.tapGainCurve);
    setupCurve(c.combFeedbackCurve);
    std::memset(c.earlyLine, 0, c.earlyLineLength * sizeof(double));
    for (uint32_t i = 0; i < c.combCount; ++i) std::memset(c.combBuffers[i], 0, c.combLengths[i] * sizeof(double));
    for (int i = 0; i < 4; ++i) std::memset(c.allpassBuffers[i], 0, c.allpassLengths[i] * sizeof(double));

    // Tap delays spread exponentially; the last lies at the early maximum.
    std::array<uint32_t, kMostTaps> delays{};
    const double ratio = crmath::exp(crmath::log(c.earlyRange) * (1.0 / c.tapCount));
    double power = 1;
    for (uint32_t j = 0; j < c.tapCount; ++j) {
        power *= ratio;
        delays[j] = toUint32(c.earlyMinimum + power);
    }
    const uint32_t first = delays[0];
    const auto span = toUint32(std::max(1.0, static_cast<double>(delays[c.tapCount - 1]) - first));
    for (uint32_t j = 0; j < c.tapCount; ++j) {
        const auto offset = toUint32(static_cast<double>(delays[j]) - first);
        c.tapGains[j] = c.firstTapGain + c.tapGainRange * evaluateCurve(c.tapGainCurve, offset, span);
        // Reads the sample written delays[j] samples before the write index.
        c.tapReadPositions[j] = (c.earlyLineLength - delays[j] % c.earlyLineLength) % c.earlyLineLength;
    }
    for (uint32_t i = 0; i < c.combCount; ++i) {
        c.combPositions[i] = 0;
        c.combLowPass[i] = 0;
    }
    for (uint32_t& p : c.allpassPositions) p = 0;
    c.earlyWriteIndex = 0;
}

// Samples in a block; kept on the stack of one processing call.
inline constexpr uint32_t kBlock = 256;

// How many samples the early line can run as one block: the fewest samples
// back any tap reads (a tap on the write index reads the value written a
// whole line ago), so no tap reads a value written within the block.
inline uint32_t earlyBlock(const HallChannel& c) {
    uint32_t block = kBlock;
    for (uint32_t j = 0; j < c.tapCount; ++j) {
        const uint32_t back = (c.earlyWriteIndex + c.earlyLineLength - c.tapReadPositions[j]) % c.earlyLineLength;
        block = std::min(block, back == 0 ? c.earlyLineLength : back);
    }
    return block;
}

// Combs n … n + G - 1 side by side over a block: their recursions overlap,
// and each sample's sum still adds comb n before comb n + 1.
template <int G>
void runCombs(HallChannel& c, uint32_t n, const double* v, const double* o, double* sum, uint32_t count) {
    double* buffer[G];
    uint32_t length[G], position[G];
    double damping[G], lowPass[G];
    for (int m = 0; m < G; ++m) {
        buffer[m] = c.combBuffers[n + m];
        length[m] = c.combLengths[n + m];
        damping[m] = c.combDamping[n + m];
        position[m] = c.combPositions[n + m];
        lowPass[m] = c.combLowPass[n + m];
    }
    for (uint32_t i = 0; i < count;) {
        // A run up to the first comb's wrap (or the block's end).
        uint32_t run = count - i;
        for (int m = 0; m < G; ++m) run = std::min(run, length[m] - position[m]);
        double* slot[G];
        for (int m = 0; m < G; ++m) slot[m] = buffer[m] + position[m];
        uint32_t r = 0;
#if defined(FX_WIDE_REGISTERS)
        if constexpr (G == 8) { // groups of eight run only where the processor has wide registers
            r = runEightCombsWide(slot, damping, lowPass, o + i, v + i, sum + i, run);
            i += r;
        }
#endif
        for (; r < run; ++r, ++i) {
            double s = sum[i];
            for (int m = 0; m < G; ++m) {
                const double y = slot[m][r];
                s += y;
                const double u = (1 - damping[m]) * y + lowPass[m];
                slot[m][r] = u * o[i] + v[i];
                lowPass[m] = damping[m] * u;
            }
            sum[i] = s;
        }
        for (int m = 0; m < G; ++m) {
            position[m] += run;
            if (position[m] == length[m]) position[m] = 0;
        }
    }
    for (int m = 0; m < G; ++m) {
        c.combPositions[n + m] = position[m];
        c.combLowPass[n + m] = lowPass[m];
    }
}

// `count` samples (at most kBlock and earlyBlock): the network's stages one
// after another over the block — early line, combs, allpasses — each stage
// in its own sample order, each sample's sums in the same order as one
// sample at a time, so the output is the same.
inline void processBlock(HallChannel& c, uint32_t first, uint32_t count) {
    double x[kBlock], w[kBlock], k[kBlock], o[kBlock], e[kBlock], v[kBlock], t[kBlock];
    // The three curves are constant (configure makes no other): curve by curve.
    CurveWindow wetWindow, earlyWindow, combWindow;
    const uint32_t p = c.clip.position, total = c.clip.totalSamples;
    parameterValues(wetWindow, c.wetCurve, c.wetBase, c.wetRange, p, count, total, w);
    parameterValues(earlyWindow, c.earlyFeedbackCurve, c.earlyFeedbackBase, c.earlyFeedbackRange, p, count, total, k);
    parameterValues(combWindow, c.combFeedbackCurve, c.combFeedbackBase, c.combFeedbackRange, p, count, total, o);
    for (uint32_t i = 0; i < count; ++i) {
        x[i] = c.input[first + i];
        e[i] = 0;
        t[i] = 0;
    }

    for (uint32_t j = 0; j < c.tapCount; ++j) {
        const double gain = c.tapGains[j];
        c.tapReadPositions[j] =
            inRuns(c.tapReadPositions[j], c.earlyLineLength, count, [&](uint32_t i, uint32_t at, uint32_t n) {
                const double* line = c.earlyLine + at;
                double* sums = e + i;
                for (uint32_t m = 0; m < n; ++m) sums[m] += line[m] * gain;
            });
    }
    c.earlyWriteIndex = inRuns(c.earlyWriteIndex, c.earlyLineLength, count, [&](uint32_t i, uint32_t at, uint32_t n) {
        double* line = c.earlyLine + at;
        for (uint32_t m = i; m < i + n; ++m) {
            e[m] = e[m] / c.tapCount;
            line[m - i] = x[m] * (1 - k[m]) + e[m] * k[m];
            v[m] = e[m] * (1 - o[m]);
        }
    });

    uint32_t n = 0;
#if defined(FX_WIDE_REGISTERS)
    if (wideRegisters()) {
        for (; n + 8 <= c.combCount; n += 8) runCombs<8>(c, n, v, o, t, count);
    }
#endif
    for (; n + 4 <= c.combCount; n += 4) runCombs<4>(c, n, v, o, t, count);
    for (; n < c.combCount; ++n) runCombs<1>(c, n, v, o, t, count);
    for (uint32_t i = 0; i < count; ++i) t[i] = t[i] / c.combCount;

    for (int a = 0; a < 4; ++a) {
        double* buffer = c.allpassBuffers[a];
        const double gainA = c.allpassA[a], gainB = c.allpassB[a];
        c.allpassPositions[a] =
            inRuns(c.allpassPositions[a], c.allpassLengths[a], count, [&](uint32_t i, uint32_t at, uint32_t n) {
                double* slots = buffer + at;
                double* through = t + i;
                for (uint32_t m = 0; m < n; ++m) {
                    const double z = slots[m];
                    slots[m] = gainA * z + through[m];
                    through[m] = -gainA * through[m] + gainB * z;
                }
            });
    }

    for (uint32_t i = 0; i < count; ++i) {
        const double dry = 1 - w[i];
        t[i] = ((9 * t[i] + 0.5 * e[i]) * w[i] + x[i] * dry) * c.outputGain;
    }
    saturate16(t, c.output + first, count);
    c.clip.position += count;
}

inline void process(HallChannel& c, uint32_t count) {
    if (c.clip.position >= c.clip.totalSamples) return;
    const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
    for (uint32_t done = 0; done < n;) {
        const uint32_t part = std::min(earlyBlock(c), n - done);
        processBlock(c, done, part);
        done += part;
    }
}

// Frees whatever allocate made, a partly built channel included.
inline void free(HallChannel& c) {
    if (c.combBuffers != nullptr)
        for (uint32_t i = 0; i < c.combCount; ++i) releaseMemory(c.combBuffers[i]);
    for (double*& buffer : c.allpassBuffers) releaseMemory(buffer);
    releaseMemory(c.earlyLine);
    releaseMemory(c.tapReadPositions);
    releaseMemory(c.tapGains);
    releaseMemory(c.combPositions);
    releaseMemory(c.combLengths);
    releaseMemory(c.combDamping);
    releaseMemory(c.combLowPass);
    releaseMemory(c.combBuffers);
    releaseMemory(c.tapGainCurve.parameters);
}

} // namespace hall
