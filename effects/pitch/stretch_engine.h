// Time-stretch engine: longer or shorter without changing pitch. The input
// is written into a ring and copied out one output sample per ring sample;
// an output clock Y advances by the factor f per input sample and samples are
// copied while the copy position E lies below it. The clock is held inside a
// window trailing the input by half a grain to one and a half grains: when it
// leaves, clock and copy position jump about one grain back in (repeating
// sound when f > 1, skipping when f < 1) and the next X outputs crossfade
// from the old copy position S to the new one.
//
//   x ─► ring ─► copy E .. trunc(Y) (crossfading from S after a jump) ─► y
//
// A clock stage stopped by a full output block is paused and finished first
// on the next step, before any new input is stored, so the output does not
// depend on the host's block size.
#pragma once

#include "curves/curve.h"
#include "grain_window.h"

struct StretchChannel {
    ChannelHeader clip; // first: the loops read it; position counts input taken into the ring
    Curve factorCurve;
    double factorMinimum, factorRange;
    SampleRing ring;
    GrainWindow window;
    uint32_t crossfadeCounter;
    double clock;            // Y: output is owed up to stream index trunc(Y)
    int32_t copyPosition;    // E
    int32_t oldCopyPosition; // S
    StreamPort port;
    int64_t nextStreamIndex; // of the next sample to store (input, then tail silence)
    int64_t pausedTarget;    // the target t of a paused clock stage
    uint8_t paused;          // 1: process phase, 2: a tail step's stage
};

struct StretchEngine {
    using Channel = StretchChannel;
    static constexpr Tail tail = Tail::counted;
    enum : uint8_t { RUNNING = 0, PAUSED_IN_PROCESS = 1, PAUSED_IN_TAIL = 2 };

    static Setup allocate(Channel& c) { return allocateGrainRing(c.window, c.ring); }

    static void reset(Channel& c) {
        setupCurve(c.factorCurve);
        clearRing(c.ring);
        c.crossfadeCounter = 0;
        c.clock = 0.0;
        c.copyPosition = c.oldCopyPosition = 0;
        c.port.inputRemaining = c.port.outputFill = 0;
        c.nextStreamIndex = 0;
        c.paused = RUNNING;
    }

    static double streamSample(const Channel& c, int64_t index) {
        return c.ring.start[static_cast<uint64_t>(index) & c.ring.sampleMask()];
    }

    static void put(Channel& c, int16_t sample) {
        *c.port.outputCursor++ = sample;
        c.port.outputFill += 1;
    }

    // Copies the owed samples up to `target`; false when the block filled
    // first with samples still owed (and, in a crossfade, the fade not done).
    static bool copyUpTo(Channel& c, int64_t target, uint32_t capacity) {
        if (c.crossfadeCounter == 0) {
            while (c.copyPosition < target && c.port.outputFill < capacity) {
                put(c, static_cast<int16_t>(streamSample(c, c.copyPosition)));
                c.copyPosition += 1;
            }
            return c.copyPosition >= target;
        }
        while (c.copyPosition < target && c.port.outputFill < capacity && c.crossfadeCounter != 0) {
            const double phi = static_cast<double>(c.crossfadeCounter) / c.window.crossfadeLength;
            const double v = phi * streamSample(c, c.oldCopyPosition) + (1 - phi) * streamSample(c, c.copyPosition);
            put(c, saturate16(v));
            c.oldCopyPosition += 1;
            c.copyPosition += 1;
            c.crossfadeCounter -= 1;
        }
        // A fade that ran out leaves the rest to the next stage.
        return c.copyPosition >= target || c.crossfadeCounter == 0;
    }

    // The clock stage for the sample just stored, stream index `stored`.
    static bool clockStage(Channel& c, int64_t stored, uint32_t capacity) {
        const auto j = static_cast<uint32_t>(stored - c.window.grain);
        const double f = c.factorMinimum + c.factorRange * evaluateCurve(c.factorCurve, j, c.clip.totalSamples);
        const int64_t i = toInt32(c.clock);
        // The copy position moves with the clock; a stretch's length bound
        // keeps both well inside 32 bits, so the move is exact either way.
        if (const auto jump = windowJump(c.window, stored, i)) {
            c.oldCopyPosition = static_cast<int32_t>(i);
            c.copyPosition += toInt32(static_cast<double>(*jump) - c.clock);
            c.clock = static_cast<double>(*jump);
            c.crossfadeCounter = c.window.crossfadeLength;
        }
        c.clock += f;
        c.pausedTarget = toInt32(c.clock);
        return copyUpTo(c, c.pausedTarget, capacity);
    }

    // Finishes a paused stage; true when nothing is paused any more.
    static bool resume(Channel& c, uint32_t capacity) {
        if (c.paused == RUNNING) return true;
        if (!copyUpTo(c, c.pausedTarget, capacity)) return false;
        if (c.paused == PAUSED_IN_TAIL) finishTailStep(c);
        c.paused = RUNNING;
        return true;
    }

    static void processStep(Channel& c, uint32_t capacity) {
        while (c.port.inputRemaining > 0) {
            if (!resume(c, capacity)) return;
            if (c.port.outputFill >= capacity || c.clip.position >= c.clip.totalSamples) return;
            c.ring.start[static_cast<uint64_t>(c.nextStreamIndex) & c.ring.sampleMask()] = *c.port.inputCursor;
            if (c.clip.position >= c.window.grain && !clockStage(c, c.nextStreamIndex, capacity))
                c.paused = PAUSED_IN_PROCESS;
            c.clip.position += 1;
            c.nextStreamIndex += 1;
            c.port.inputCursor += 1;
            c.port.inputRemaining -= 1;
        }
    }

    // A tail step counts once its own stage has finished.
    static void finishTailStep(Channel& c) {
        c.nextStreamIndex += 1;
        c.port.tailRemaining -= 1;
    }

    static void tailStep(Channel& c, uint32_t capacity) {
        if (!resume(c, capacity)) return;
        while (c.port.tailRemaining > 0 && c.port.outputFill < capacity) {
            c.ring.start[static_cast<uint64_t>(c.nextStreamIndex) & c.ring.sampleMask()] = 0;
            if (!clockStage(c, c.nextStreamIndex, capacity)) {
                c.paused = PAUSED_IN_TAIL;
                return;
            }
            finishTailStep(c);
        }
    }
    static uint32_t tailLength(const Channel& c) { return c.window.grain; }
    static double stretchFactor(const Channel& c) { return c.factorMinimum; }

    static void release(Channel& c) { freeRing(c.ring); }
};
