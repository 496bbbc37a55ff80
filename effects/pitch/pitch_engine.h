// Pitch engine: the input is written into a ring; a read head moves through
// it at ρ input samples per output sample, so the sound replays faster or
// slower. To keep the length, the head is held inside a window trailing the
// write head by half a grain to one and a half grains: when it leaves, it
// jumps one grain back in, and the next X outputs crossfade from the old head
// (still moving) to the new one.
//
//   x ─► ring ─► read at R (R += ρ) ─► × m ─┐
//   x (one grain later) ──────── × (1 − m) ─┴─► y
//
// Output starts one grain after the input; a tail of one grain of silence
// flushes the rest, so the output is as long as the input.
#pragma once

#include "curves/curve.h"
#include "curves/ring_readers.h"
#include "grain_window.h"

// The streaming loop's lines that transposer and quaver share.
inline constexpr LoopLines kPitchOperatorLines{.noFormat = 124,
                                               .arrays = {136, 137, 138, 139},
                                               .noSource = 159,
                                               .noOutputBlock = 150,
                                               .refused = 172,
                                               .reallocFailed = 176,
                                               .tailRefused = 189,
                                               .tailReallocFailed = 193,
                                               .finalRefused = 204};

struct PitchChannel {
    ChannelHeader clip; // first: the loops read it; position counts input taken into the ring
    Curve mixCurve;
    Curve ratioCurve;
    double readerOrder;
    uint8_t readerKind;
    double mixMinimum, mixRange;
    double ratioMinimum, ratioRange;
    SampleRing ring;
    uint32_t writeIndex;
    GrainWindow window;
    uint32_t crossfadeCounter;
    RingReader reader;
    uint32_t readerTaps;         // trunc(reader order), as the reader takes it
    double readPosition;         // R, a stream index
    double previousReadPosition; // R', the head a crossfade fades out
    StreamPort port;
    uint32_t tailSteps; // tail steps run so far: the tail's stream positions
};

struct PitchEngine {
    using Channel = PitchChannel;
    static constexpr Tail tail = Tail::counted;

    static Setup allocate(Channel& c) {
        c.reader = ringReader(c.readerKind);
        c.readerTaps = toUint32(c.readerOrder);
        return allocateGrainRing(c.window, c.ring);
    }

    static void reset(Channel& c) {
        setupCurve(c.mixCurve);
        setupCurve(c.ratioCurve);
        clearRing(c.ring);
        c.writeIndex = 0;
        c.crossfadeCounter = 0;
        c.readPosition = c.previousReadPosition = 0.0;
        c.port.inputRemaining = c.port.outputFill = 0;
    }

    // Stream index `at` as a ring position, relative to the sample stored
    // last (stream index `stored`, at the write index).
    static double read(const Channel& c, double at, int64_t stored) {
        return readBehind(c.ring, c.reader, c.readerTaps, c.writeIndex, static_cast<double>(stored) - at);
    }

    // The curves' values for one run of steps.
    struct Windows {
        CurveWindow mix, ratio;
    };

    // One output sample for the dry sample x, the sample stored last being
    // stream index p.
    static void outputStage(Channel& c, Windows& w, double x, int64_t p) {
        const auto j = static_cast<uint32_t>(p - c.window.grain);
        const double m = c.mixMinimum + c.mixRange * windowValue(w.mix, c.mixCurve, j, c.clip.totalSamples);
        const double rho = c.ratioMinimum + c.ratioRange * windowValue(w.ratio, c.ratioCurve, j, c.clip.totalSamples);
        if (const auto jump = windowJump(c.window, p, toInt32(c.readPosition))) {
            c.previousReadPosition = c.readPosition;
            c.readPosition = static_cast<double>(*jump);
            c.crossfadeCounter = c.window.crossfadeLength;
        }
        double y;
        if (c.crossfadeCounter == 0) {
            y = read(c, c.readPosition, p) * m + x * (1 - m);
        } else {
            const double phi = static_cast<double>(c.crossfadeCounter) / c.window.crossfadeLength;
            const double s = phi * read(c, c.previousReadPosition, p) + (1 - phi) * read(c, c.readPosition, p);
            y = x * (1 - m) + s * m;
            c.crossfadeCounter -= 1;
            c.previousReadPosition += rho;
        }
        *c.port.outputCursor++ = saturate16(y); // truncates: the output is trunc(y), limited
        c.port.outputFill += 1;
        c.readPosition += rho;
    }

    static void processStep(Channel& c, uint32_t capacity) {
        Windows w;
        while (c.port.inputRemaining > 0) {
            if (c.port.outputFill >= capacity || c.clip.position >= c.clip.totalSamples) return;
            const int16_t x = *c.port.inputCursor;
            c.ring.start[c.writeIndex] = x;
            if (c.clip.position >= c.window.grain) outputStage(c, w, x, c.clip.position);
            c.clip.position += 1;
            c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
            c.port.inputCursor += 1;
            c.port.inputRemaining -= 1;
        }
    }

    // Feeds silence: each step gives one output sample.
    static void tailStep(Channel& c, uint32_t capacity) {
        Windows w;
        while (c.port.tailRemaining > 0 && c.port.outputFill < capacity) {
            c.ring.start[c.writeIndex] = 0;
            outputStage(c, w, 0.0, int64_t{c.clip.position} + c.tailSteps);
            c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
            c.port.tailRemaining -= 1;
            c.tailSteps += 1;
        }
    }
    static uint32_t tailLength(const Channel& c) { return c.window.grain; }

    static void release(Channel& c) {
        freeRing(c.ring);
        releaseMemory(c.ratioCurve.parameters);
    }
};
