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
#include "frame/ring_readers.h"
#include "frame/sample_ring.h"

struct ChorusVoice {
    double minimum, maximum, range; // delay in samples
};

// The curves' windows, kept from one call to the next: a host that passes a
// sample or two per call would otherwise refill a block of every wave for
// each of them.
struct ChorusWindows {
    CurveWindow mix, voices[4];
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
    ChorusWindows* windows;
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
        c.windows = static_cast<ChorusWindows*>(allocateZeroed(sizeof(ChorusWindows)));
        if (c.windows == nullptr) return Setup::noMemory;
        return allocateRing(c.ring, spanSamples(c.ringSpan));
    }

    static void reset(Channel& c) {
        setupCurve(c.mixCurve);
        for (Curve& curve : c.voiceCurves) setupCurve(curve);
        clearRing(c.ring);
        c.writeIndex = 0;
        *c.windows = ChorusWindows{}; // the curves may have changed
    }

    static constexpr uint32_t kBlock = 256;
    // Pieces shorter than this are read sample by sample.
    static constexpr uint32_t kLeastPiece = 8;

    static void process(Channel& c, uint32_t count) {
        if (c.clip.position >= c.clip.totalSamples) return;
        const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
        for (uint32_t done = 0; done < n; done += kBlock)
            processBlock(c, done, std::min(kBlock, n - done), c.windows->mix, c.windows->voices);
    }

    // The curves first, then either piece by piece the piece's input
    // written and each voice read over it (sums still voice 1 + 2 + 3 + 4),
    // or, for delays too short or too long for that, one write and four
    // reads per sample.
    static void processBlock(Channel& c, uint32_t first, uint32_t count, CurveWindow& mixWindow,
                             CurveWindow (&voiceWindows)[4]) {
        double mix[kBlock], delays[4][kBlock], sum[kBlock], voice[kBlock], wave[kBlock];
        // The voices follow sines and the mix a position-only curve (setVoice
        // and the configure steps make no other): read curve by curve.
        const uint32_t p = c.clip.position, total = c.clip.totalSamples;
        windowValues(mixWindow, c.mixCurve, p, count, total, mix);
        for (uint32_t i = 0; i < count; ++i) mix[i] = c.mixMinimum + c.mixRange * mix[i];
        for (int k = 0; k < 4; ++k) {
            // Voices on the wave of the voice before (a phaser's) read it once.
            if (k == 0 || !sameValues(c.voiceCurves[k], c.voiceCurves[k - 1]))
                windowValues(voiceWindows[k], c.voiceCurves[k], p, count, total, wave);
            for (uint32_t i = 0; i < count; ++i) delays[k][i] = c.voices[k].minimum + c.voices[k].range * wave[i];
        }
        const int16_t* input = c.input + first;
        const uint32_t mask = c.ring.sampleMask();
        // A ring holds little more than the farthest voice: the block goes in
        // pieces short enough for its writes to stay clear of that voice.
        DelaySpan span;
        for (const double* d : delays) span = delaySpan(d, count, span);
        const uint32_t piece = c.reader == &readLinear ? blockBeforeFarthest(c.ring, span.farthest, count) : 0;
        if (piece >= kLeastPiece && readableAfterBlock(c.ring, span, piece)) {
            for (uint32_t s = 0; s < count; s += piece) {
                const uint32_t n = std::min(piece, count - s), at = (c.writeIndex + s) & mask;
                copyIntoRing(c.ring, at, input + s, n);
                readLinearBlock(c.ring, at, delays[0] + s, sum + s, n);
                for (int k = 1; k < 4; ++k) {
                    readLinearBlock(c.ring, at, delays[k] + s, voice, n);
                    for (uint32_t i = 0; i < n; ++i) sum[s + i] += voice[i];
                }
            }
        } else {
            const auto order = toUint32(c.readerOrder);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t w = (c.writeIndex + i) & mask;
                c.ring.start[w] = input[i];
                double voices[4];
                for (int k = 0; k < 4; ++k) voices[k] = readBehind(c.ring, c.reader, order, w, delays[k][i]);
                sum[i] = ((voices[0] + voices[1]) + voices[2]) + voices[3];
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            const double x = input[i];
            sum[i] = (x * (1 - mix[i]) + sum[i] * 0.25 * mix[i]) * c.outputGain;
        }
        saturate16(sum, c.output + first, count);
        c.writeIndex = (c.writeIndex + count) & mask;
        c.clip.position += count;
    }
    static constexpr std::tuple steps{&process};

    static void release(Channel& c) {
        freeRing(c.ring);
        releaseMemory(c.windows);
        for (Curve& curve : c.voiceCurves) releaseMemory(curve.parameters);
    }
};
