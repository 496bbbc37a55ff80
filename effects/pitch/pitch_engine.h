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
#include "frame/ring_readers.h"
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

    // The read heads: R, and R' with the crossfade's countdown.
    struct Heads {
        double readPosition, previousReadPosition;
        uint32_t crossfadeCounter;
    };

    // The output for the dry sample x at stream index p (the sample stored
    // last), with mix m and ratio ρ, before it is limited; `readAt(at)`
    // reads the ring at stream index `at`. Moves the heads on.
    template <class ReadAt>
    static double mixHeads(const GrainWindow& window, Heads& h, int64_t p, double x, double m, double rho,
                           ReadAt readAt) {
        if (const auto jump = windowJump(window, p, toInt32(h.readPosition))) {
            h.previousReadPosition = h.readPosition;
            h.readPosition = static_cast<double>(*jump);
            h.crossfadeCounter = window.crossfadeLength;
        }
        double y;
        if (h.crossfadeCounter == 0) {
            y = readAt(h.readPosition) * m + x * (1 - m);
        } else {
            const double phi = static_cast<double>(h.crossfadeCounter) / window.crossfadeLength;
            const double s = phi * readAt(h.previousReadPosition) + (1 - phi) * readAt(h.readPosition);
            y = x * (1 - m) + s * m;
            h.crossfadeCounter -= 1;
            h.previousReadPosition += rho;
        }
        h.readPosition += rho;
        return y;
    }

    // One output sample for the dry sample x, the sample stored last being
    // stream index p.
    static void outputStage(Channel& c, Windows& w, double x, int64_t p) {
        const auto j = static_cast<uint32_t>(p - c.window.grain);
        const double m = c.mixMinimum + c.mixRange * windowValue(w.mix, c.mixCurve, j, c.clip.totalSamples);
        const double rho = c.ratioMinimum + c.ratioRange * windowValue(w.ratio, c.ratioCurve, j, c.clip.totalSamples);
        Heads h{c.readPosition, c.previousReadPosition, c.crossfadeCounter};
        const double y = mixHeads(c.window, h, p, x, m, rho, [&](double at) { return read(c, at, p); });
        *c.port.outputCursor++ = saturate16(y); // truncates: the output is trunc(y), limited
        c.port.outputFill += 1;
        c.readPosition = h.readPosition;
        c.previousReadPosition = h.previousReadPosition;
        c.crossfadeCounter = h.crossfadeCounter;
    }

    static void processStep(Channel& c, uint32_t capacity) {
        process(c, capacity, positionOnly(c.mixCurve) || positionOnly(c.ratioCurve));
    }
    // processStep one sample at a time, as the runs must match.
    static void processEach(Channel& c, uint32_t capacity) { process(c, capacity, false); }

    static void process(Channel& c, uint32_t capacity, bool runs) {
        Windows w;
        while (c.port.inputRemaining > 0) {
            if (c.port.outputFill >= capacity || c.clip.position >= c.clip.totalSamples) return;
            if (runs && c.clip.position >= c.window.grain) {
                const uint32_t count = std::min(
                    {c.port.inputRemaining, capacity - c.port.outputFill, c.clip.totalSamples - c.clip.position, kRun});
                // The two cheap readers inline, any other through its pointer.
                if (c.reader == &readWhole)
                    processRun(c, w, count, [](auto... read) { return readWhole(read...); });
                else if (c.reader == &readLinear)
                    processRun(c, w, count, [](auto... read) { return readLinear(read...); });
                else
                    processRun(c, w, count, c.reader);
                continue;
            }
            // Stores one input sample and, from one grain on, gives one output sample.
            const int16_t x = *c.port.inputCursor;
            c.ring.start[c.writeIndex] = x;
            if (c.clip.position >= c.window.grain) outputStage(c, w, x, c.clip.position);
            c.clip.position += 1;
            c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
            c.port.inputCursor += 1;
            c.port.inputRemaining -= 1;
        }
    }

    // `count` steps that all give output, as processStep gives them one by
    // one: the curves' values a run at a time (at most one of them draws
    // from the generator, so its draws keep their order), the reader chosen
    // once, the state in locals and the outputs limited together.
    static constexpr uint32_t kRun = 256;

    template <class Reader>
    static void processRun(Channel& c, Windows& w, uint32_t count, Reader reader) {
        double mix[kRun], ratio[kRun], y[kRun];
        const uint32_t first = c.clip.position;
        parameterValues(w.mix, c.mixCurve, c.mixMinimum, c.mixRange, first - c.window.grain, count, c.clip.totalSamples,
                        mix);
        parameterValues(w.ratio, c.ratioCurve, c.ratioMinimum, c.ratioRange, first - c.window.grain, count,
                        c.clip.totalSamples, ratio);
        const uint32_t mask = c.ring.sampleMask();
        int16_t* const ring = c.ring.start;
        const int16_t* const input = c.port.inputCursor;
        Heads h{c.readPosition, c.previousReadPosition, c.crossfadeCounter};
        uint32_t writeIndex = c.writeIndex;
        for (uint32_t k = 0; k < count; ++k) {
            const int64_t p = int64_t{first} + k;
            const int16_t x = input[k];
            ring[writeIndex] = x;
            y[k] = mixHeads(c.window, h, p, x, mix[k], ratio[k], [&](double at) {
                return readBehindWith(c.ring, reader, c.readerTaps, writeIndex, static_cast<double>(p) - at);
            });
            writeIndex = (writeIndex + 1) & mask;
        }
        saturate16(y, c.port.outputCursor, count); // truncates: the output is trunc(y), limited
        c.readPosition = h.readPosition;
        c.previousReadPosition = h.previousReadPosition;
        c.crossfadeCounter = h.crossfadeCounter;
        c.writeIndex = writeIndex;
        c.clip.position += count;
        c.port.inputCursor += count;
        c.port.inputRemaining -= count;
        c.port.outputCursor += count;
        c.port.outputFill += count;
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
