// Delay-line engine: one feedback delay line per channel, its three working
// parameters (mix, feedback, delay) each minimum + range × a curve, so a
// curve can sweep them over the clip.
//
//   x ─┬──────────────────────────── × (1 − m) or × (−m) ─┐
//      │    ┌──── ring ◄── x·(1−|f|) + s·f ◄──┐          ├─ Σ × output gain ─► y
//      └───►│ write          read d behind ──► s ─────────┴─ × m
//
// Mode 0 crossfades input and tap (delay, flanger); mode 1 outputs their
// difference (hum removal). The tap is read through a ring reader before the
// current sample is written.
#pragma once

#include "curves/curve.h"
#include "curves/ring_readers.h"
#include "frame/sample_ring.h"

struct DelayLineChannel {
    ChannelHeader clip; // first: the loops read it
    Curve mixCurve;
    Curve feedbackCurve;
    Curve delayCurve;
    double readerOrder;
    uint8_t readerKind;
    uint8_t mode; // 0 crossfade, 1 difference
    double mixMinimum, mixRange;
    double feedbackMinimum, feedbackRange;
    double delayMinimum, delayMaximum, delayRange; // in samples
    double outputGain;
    SampleRing ring;
    uint32_t writeIndex;
    uint32_t ringSpan;
    RingReader reader;
    int16_t* output;
    int16_t* input;
};

// The steps shared by every operator on this engine; an operator adds its
// configure step (and its release when a curve owns a record).
struct DelayLineEngine {
    using Channel = DelayLineChannel;

    // Constant parameters: each curve of kind 0 with the channel's clip.
    static void constantCurves(Channel& c) {
        for (Curve* curve : {&c.mixCurve, &c.feedbackCurve, &c.delayCurve})
            *curve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    }

    static Setup allocate(Channel& c) {
        c.reader = ringReader(c.readerKind);
        const uint64_t span =
            std::max(spanSamples(c.delayMaximum), spanSamples(c.delayMinimum)) + spanSamples(c.readerOrder);
        if (span > UINT32_MAX) return Setup::badControl;
        c.ringSpan = static_cast<uint32_t>(span);
        return allocateRing(c.ring, span);
    }

    static void reset(Channel& c) {
        setupCurve(c.mixCurve);
        setupCurve(c.feedbackCurve);
        setupCurve(c.delayCurve);
        clearRing(c.ring);
        c.writeIndex = 0;
    }

    template <int Mode>
    static void process(Channel& c, uint32_t count) {
        const auto order = static_cast<uint32_t>(toUint32(c.readerOrder));
        CurveWindow mixWindow, feedbackWindow, delayWindow;
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
            const double x = c.input[i];
            const double m =
                c.mixMinimum + c.mixRange * windowValue(mixWindow, c.mixCurve, c.clip.position, c.clip.totalSamples);
            const double f = c.feedbackMinimum + c.feedbackRange * windowValue(feedbackWindow, c.feedbackCurve,
                                                                               c.clip.position, c.clip.totalSamples);
            const double g = f >= 0 ? 1 - f : 1 + f;
            const double d = c.delayMinimum + c.delayRange * windowValue(delayWindow, c.delayCurve, c.clip.position,
                                                                         c.clip.totalSamples);
            const double s = readBehind(c.ring, c.reader, order, c.writeIndex, d);
            const double dry = Mode == 0 ? x * (1 - m) : x * -m;
            c.output[i] = saturate16((dry + s * m) * c.outputGain);
            c.ring.start[c.writeIndex] = wrapped16(x * g + s * f);
            c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
        }
    }
    static constexpr std::tuple steps{&process<0>, &process<1>};
    static uint8_t mode(const Channel& c) { return c.mode; }

    static void release(Channel& c) {
        freeRing(c.ring);
        releaseMemory(c.delayCurve.parameters);
    }
};
