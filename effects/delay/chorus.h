// Four-voice engine: the dry input is written into a ring; four voices read
// it at their own swept distances behind the write index; their mean is
// mixed with the dry input. No feedback.
//
//   x ─► ring ─► voice 1..4 at d_k = min_k + range_k · lfo_k ─► Σ · 0.25 · m ─┐
//   x ───────────────────────────────────────────────────── × (1 − m) ───────┴─ × gain ─► y
//
// Chorus and phaser differ only in how they place and sweep the voices.
#pragma once

#include <algorithm>

#include "curves/curve.h"
#include "curves/ring_readers.h"
#include "frame/sample_ring.h"

struct ChorusVoice {
    double minimum, maximum, range; // delay in samples
};

struct ChorusChannel {
    ChannelHeader clip; // first: the loops read it
    Curve mixCurve;
    Curve voiceCurves[4];
    double readerOrder;
    uint8_t readerKind;
    double mixMinimum, mixRange;
    ChorusVoice voices[4];
    double outputGain;
    double ringSpan;
    SampleRing ring;
    uint32_t writeIndex;
    RingReader reader;
    int16_t* output;
    int16_t* input;
};

struct ChorusEngine {
    using Channel = ChorusChannel;

    // Voice k sweeps between the two delays (in samples) with a sine at
    // `hertz` from the phase `phaseText`; false when its record cannot be had.
    static bool setVoice(Channel& c, int k, double minimumSamples, double maximumSamples, double hertz,
                         const char* phaseText) {
        c.voices[k] = ChorusVoice{minimumSamples, maximumSamples, maximumSamples - minimumSamples};
        return makeWaveCurve(c.voiceCurves[k], c.clip.totalSamples, c.clip.sampleRate, WAVE_SIN, hertz, phaseText);
    }

    static Setup allocate(Channel& c) {
        c.reader = ringReader(c.readerKind);
        double longest = c.voices[0].minimum;
        for (const ChorusVoice& v : c.voices) longest = std::max({longest, v.minimum, v.maximum});
        c.ringSpan = std::trunc(c.readerOrder) + longest;
        return allocateRing(c.ring, spanSamples(c.ringSpan));
    }

    static void reset(Channel& c) {
        setupCurve(c.mixCurve);
        for (Curve& curve : c.voiceCurves) setupCurve(curve);
        clearRing(c.ring);
        c.writeIndex = 0;
    }

    static void process(Channel& c, uint32_t count) {
        const auto order = toUint32(c.readerOrder);
        CurveWindow mixWindow, voiceWindows[4];
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
            const double x = c.input[i];
            const double m =
                c.mixMinimum + c.mixRange * windowValue(mixWindow, c.mixCurve, c.clip.position, c.clip.totalSamples);
            double delays[4];
            for (int k = 0; k < 4; ++k)
                delays[k] = c.voices[k].minimum + c.voices[k].range * windowValue(voiceWindows[k], c.voiceCurves[k],
                                                                                  c.clip.position, c.clip.totalSamples);
            c.ring.start[c.writeIndex] = c.input[i];
            double voices[4];
            for (int k = 0; k < 4; ++k) {
                voices[k] = readBehind(c.ring, c.reader, order, c.writeIndex, delays[k]);
            }
            const double sum = ((voices[0] + voices[1]) + voices[2]) + voices[3];
            c.output[i] = saturate16((x * (1 - m) + sum * 0.25 * m) * c.outputGain);
            c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
        }
    }
    static constexpr std::tuple steps{&process};

    static void release(Channel& c) {
        freeRing(c.ring);
        for (Curve& curve : c.voiceCurves) releaseMemory(curve.parameters);
    }
};
