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

#include <bit>

#include "frame/loops.h"

struct MultiDelayChannel {
    uint32_t sampleRate;
    uint32_t totalSamples;
    uint32_t position;
    uint8_t lineCount;
    double outputGain;
    double dryGain;
    void* ringBlocks[8];  // owned allocations
    int16_t* ringBases[8]; // each ring inside its block, aligned to its size
    uint32_t lineLengths[8];
    uint32_t ringMasks[8];  // ring samples - 1
    uint32_t ringSamples[8]; // a power of two above the line length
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

// Ring samples for a line length: 2^k with k the bits needed to write it.
constexpr uint64_t ringSamplesFor(uint64_t length) { return uint64_t{1} << std::bit_width(length); }

// Sets line j; false when the length or the coefficients cannot run (a
// negative or huge length, a diffusion of -1 that divides by zero).
inline bool setLine(MultiDelayChannel& c, int j, double length, double feedback, double diffusion,
                    double inputGain, double tapGain) {
    if (!(length >= 0.0) || diffusion == -1.0) return false;
    const uint64_t samples = static_cast<uint64_t>(toInt64(length));
    if (ringSamplesFor(samples) * 2 * sizeof(int16_t) > kMaxBufferBytes) return false;
    c.lineLengths[j] = static_cast<uint32_t>(samples);
    c.feedback[j] = feedback;
    c.diffusion[j] = diffusion;
    c.inputGain[j] = inputGain;
    c.tapGain[j] = tapGain;
    return true;
}

// Allocates each line's block, twice the ring's byte size, and places the
// ring at the first address inside it aligned to the ring's byte size.
inline Setup allocate(MultiDelayChannel& c) {
    for (int j = 0; j < c.lineCount; ++j) {
        const uint64_t samples = ringSamplesFor(c.lineLengths[j]);
        const uint64_t bytes = samples * sizeof(int16_t);
        c.ringSamples[j] = static_cast<uint32_t>(samples);
        c.ringMasks[j] = static_cast<uint32_t>(samples - 1);
        c.ringBlocks[j] = allocateZeroed(bytes * 2);
        if (c.ringBlocks[j] == nullptr) return Setup::noMemory;
        const auto address = reinterpret_cast<uintptr_t>(c.ringBlocks[j]);
        c.ringBases[j] = reinterpret_cast<int16_t*>((address + bytes - 1) & ~static_cast<uintptr_t>(bytes - 1));
    }
    return Setup::ok;
}

inline void reset(MultiDelayChannel& c) {
    for (int j = 0; j < c.lineCount; ++j) {
        std::memset(c.ringBlocks[j], 0, c.ringSamples[j] * sizeof(int16_t) * 2);
        c.writePositions[j] = 0;
        c.readPositions[j] = (c.ringSamples[j] - c.lineLengths[j]) & c.ringMasks[j];
    }
}

inline void process(MultiDelayChannel& c, uint32_t count) {
    const int lines = c.lineCount;
    for (uint32_t i = 0; i < count && c.position < c.totalSamples; ++i, ++c.position) {
        const double x = c.input[i];
        double acc = x * c.dryGain;
        double sum = 0.0;
        for (int j = 0; j < lines; ++j) {
            const double e = c.ringBases[j][c.readPositions[j]];
            c.delayed[j] = e;
            c.readPositions[j] = (c.readPositions[j] + 1) & c.ringMasks[j];
            acc += c.tapGain[j] * e;
            sum += e;
        }
        const double mean = sum / lines;
        for (int k = 0; k < lines; ++k) {
            const double v = (c.delayed[k] * c.feedback[k] + c.inputGain[k] * x + c.diffusion[k] * mean) /
                             (c.diffusion[k] + 1.0);
            c.ringBases[k][c.writePositions[k]] = saturate16(v);
            c.writePositions[k] = (c.writePositions[k] + 1) & c.ringMasks[k];
        }
        c.output[i] = saturate16(acc * c.outputGain);
    }
}

inline void free(MultiDelayChannel& c) {
    for (void*& block : c.ringBlocks) releaseMemory(block);
    for (int16_t*& base : c.ringBases) base = nullptr;
}

} // namespace multi_delay
