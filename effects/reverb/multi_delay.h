// Multi-delay engine: up to eight coupled delay lines of 16-bit samples.
//
//   x ──┬──────────────────────────── × dry ───────────────┐
//       │   ┌─ line j (L_j samples) ─ e_j ─ × tap_j ───────┼─ Σ × out gain ─► y
//       └─► │  v = (e_j·a_j + c_j·x + b_j·mean(e)) / (b_j + 1)
//           └─ written back, saturated to 16 bits
//
// Every line is fed its own delayed output, the input and the mean of all
// lines' outputs; that mean couples the lines into one diffuse tail. Storing
// the lines as saturated 16-bit samples keeps high feedback from growing
// without bound. The coefficients are fixed at prepare: an operator on this
// engine supplies only its configure step.
#pragma once

#include <algorithm>

#include "frame/sample_ring.h"

struct MultiDelayChannel {
    ChannelHeader clip; // first: the loops read it
    uint8_t lineCount;
    double outputGain;
    double dryGain;
    SampleRing rings[8]; // one per line, more samples than the line is long
    uint32_t lineLengths[8];
    double feedback[8];  // a: the line's own delayed sample
    double diffusion[8]; // b: the mean of all delayed samples
    double inputGain[8]; // c: the current input sample
    double tapGain[8];   // weight of the delayed sample in the output
    double delayed[8];
    uint32_t writePositions[8];
    uint32_t readPositions[8];
    int16_t* output;
    int16_t* input;
};

namespace multi_delay {

inline constexpr int kMaxLines = 8;

// Sets line j; false when the length or the coefficients cannot run (a
// negative or huge length, a diffusion of -1 that divides by zero).
inline bool setLine(MultiDelayChannel& c, int j, double length, double feedback, double diffusion, double inputGain,
                    double tapGain) {
    if (!(length >= 0.0) || diffusion == -1.0) return false;
    const uint64_t samples = static_cast<uint64_t>(toInt64(length));
    if (2 * ringBytesFor(samples) > kMaxBufferBytes) return false;
    c.lineLengths[j] = static_cast<uint32_t>(samples);
    c.feedback[j] = feedback;
    c.diffusion[j] = diffusion;
    c.inputGain[j] = inputGain;
    c.tapGain[j] = tapGain;
    return true;
}

inline Setup allocate(MultiDelayChannel& c) {
    for (int j = 0; j < c.lineCount; ++j) {
        const Setup result = allocateRing(c.rings[j], c.lineLengths[j]);
        if (result != Setup::ok) return result;
    }
    return Setup::ok;
}

// Reads start R - L samples ahead of the writes: each line returns the
// value written L samples earlier.
inline void reset(MultiDelayChannel& c) {
    for (int j = 0; j < c.lineCount; ++j) {
        clearRing(c.rings[j]);
        c.writePositions[j] = 0;
        c.readPositions[j] = (c.rings[j].samples() - c.lineLengths[j]) & c.rings[j].sampleMask();
    }
}

// One sample at a time: for lines shorter than a block.
inline void processSamples(MultiDelayChannel& c, uint32_t first, uint32_t count) {
    const int lines = c.lineCount;
    for (uint32_t i = first; i < first + count; ++i) {
        const double x = c.input[i];
        double acc = x * c.dryGain;
        double sum = 0.0;
        for (int j = 0; j < lines; ++j) {
            const double e = c.rings[j].start[c.readPositions[j]];
            c.delayed[j] = e;
            c.readPositions[j] = (c.readPositions[j] + 1) & c.rings[j].sampleMask();
            acc += c.tapGain[j] * e;
            sum += e;
        }
        const double mean = sum / lines;
        for (int k = 0; k < lines; ++k) {
            const double v =
                (c.delayed[k] * c.feedback[k] + c.inputGain[k] * x + c.diffusion[k] * mean) / (c.diffusion[k] + 1.0);
            c.rings[k].start[c.writePositions[k]] = saturate16(v);
            c.writePositions[k] = (c.writePositions[k] + 1) & c.rings[k].sampleMask();
        }
        c.output[i] = saturate16(acc * c.outputGain);
    }
}

// Samples in a block; a line at least this long returns, within the block,
// only values written before it.
inline constexpr uint32_t kBlock = 256;

// `count` (at most kBlock, at most the shortest line) samples, line by line:
// every line's delayed samples are read first, then every line is written.
// Each sample's sums still add the lines in order, so the result is the
// sample-at-a-time result.
inline void processBlock(MultiDelayChannel& c, uint32_t first, uint32_t count) {
    const int lines = c.lineCount;
    double x[kBlock], acc[kBlock], mean[kBlock], delayed[kMaxLines][kBlock], v[kBlock];
    int16_t samples[kBlock];
    const int16_t* input = c.input + first;
    for (uint32_t i = 0; i < count; ++i) {
        x[i] = input[i];
        acc[i] = x[i] * c.dryGain;
        mean[i] = 0.0;
    }
    for (int j = 0; j < lines; ++j) {
        copyFromRing(c.rings[j], c.readPositions[j], samples, count);
        c.readPositions[j] = (c.readPositions[j] + count) & c.rings[j].sampleMask();
        const double tap = c.tapGain[j];
        for (uint32_t i = 0; i < count; ++i) {
            const double e = samples[i];
            delayed[j][i] = e;
            acc[i] += tap * e;
            mean[i] += e;
        }
        c.delayed[j] = delayed[j][count - 1];
    }
    for (uint32_t i = 0; i < count; ++i) mean[i] = mean[i] / lines;
    for (int k = 0; k < lines; ++k) {
        const double a = c.feedback[k], b = c.diffusion[k], g = c.inputGain[k], divisor = b + 1.0;
        if (divisor == 1.0) { // without diffusion: a division by 1 changes no value
            for (uint32_t i = 0; i < count; ++i) v[i] = delayed[k][i] * a + g * x[i] + b * mean[i];
        } else {
            for (uint32_t i = 0; i < count; ++i) v[i] = (delayed[k][i] * a + g * x[i] + b * mean[i]) / divisor;
        }
        saturate16(v, samples, count);
        copyIntoRing(c.rings[k], c.writePositions[k], samples, count);
        c.writePositions[k] = (c.writePositions[k] + count) & c.rings[k].sampleMask();
    }
    for (uint32_t i = 0; i < count; ++i) acc[i] = acc[i] * c.outputGain;
    saturate16(acc, c.output + first, count);
}

inline void process(MultiDelayChannel& c, uint32_t count) {
    if (c.clip.position >= c.clip.totalSamples) return;
    const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
    uint32_t block = kBlock;
    for (int j = 0; j < c.lineCount; ++j) block = std::min(block, c.lineLengths[j]);
    if (block == 0) {
        processSamples(c, 0, n);
    } else {
        for (uint32_t done = 0; done < n; done += block) processBlock(c, done, std::min(block, n - done));
    }
    c.clip.position += n;
}

inline void free(MultiDelayChannel& c) {
    for (SampleRing& ring : c.rings) freeRing(ring);
}

} // namespace multi_delay

// The steps every operator on this engine shares; an operator adds its
// configure step, its failure lines and its source path.
struct MultiDelayEngine {
    using Channel = MultiDelayChannel;
    static constexpr bool runsWide = true;
    static constexpr std::tuple steps{&multi_delay::process};
    static void release(Channel& c) { multi_delay::free(c); }
};
