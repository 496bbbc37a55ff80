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
#include "frame/ring_readers.h"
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

    static constexpr uint32_t kBlock = 256;
    // The shortest run worth reading as a block.
    static constexpr uint32_t kLeastRun = 8;

    // The curves a block at a time (all three follow the position alone:
    // constant or a sine). Runs of samples whose reads lie behind every
    // write of the run are read first, two per vector step; shorter delays
    // are read one sample at a time, before that sample's write.
    template <int Mode>
    static void process(Channel& c, uint32_t count) {
        if (c.clip.position >= c.clip.totalSamples) return;
        const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
        if (processHeld<Mode>(c, n)) return;
        const auto order = toUint32(c.readerOrder);
        CurveWindow mixWindow, feedbackWindow, delayWindow;
        double m[kBlock], f[kBlock], d[kBlock], s[kBlock];
        for (uint32_t done = 0; done < n;) {
            const uint32_t part = std::min(kBlock, n - done);
            const uint32_t p = c.clip.position, total = c.clip.totalSamples;
            parameterValues(mixWindow, c.mixCurve, c.mixMinimum, c.mixRange, p, part, total, m);
            parameterValues(feedbackWindow, c.feedbackCurve, c.feedbackMinimum, c.feedbackRange, p, part, total, f);
            parameterValues(delayWindow, c.delayCurve, c.delayMinimum, c.delayRange, p, part, total, d);
            const uint32_t run = c.reader == &readLinear ? readableBeforeBlock(c.ring, d, part, kLeastRun) : 0;
            if (run == 0) {
                for (uint32_t i = 0; i < part; ++i)
                    finishSample<Mode>(c, done + i, m[i], f[i],
                                       readBehind(c.ring, c.reader, order, c.writeIndex, d[i]));
            } else {
                for (uint32_t i = 0; i < part; i += run) {
                    const uint32_t length = std::min(run, part - i);
                    readLinearBlock(c.ring, c.writeIndex, d + i, s + i, length);
                    finishRun<Mode>(c, done + i, m + i, f + i, s + i, length);
                }
            }
            c.clip.position += part;
            done += part;
        }
    }

    // Parameters that do not move, with a delay of a whole number of samples
    // that leaves room on both sides of a run of writes: each tap is the
    // sample written that many samples before (a linear read with fraction
    // 0), so a run reads, mixes and writes in one pass, with finishSample's
    // operations. False, having done nothing, otherwise.
    template <int Mode>
    static bool processHeld(Channel& c, uint32_t n) {
        for (const Curve* curve : {&c.mixCurve, &c.feedbackCurve, &c.delayCurve})
            if (curve->evaluation != &zeroCurveValue) return false;
        const double m = c.mixMinimum + c.mixRange * 0.0, f = c.feedbackMinimum + c.feedbackRange * 0.0;
        const double d = c.delayMinimum + c.delayRange * 0.0;
        const uint32_t samples = c.ring.samples();
        if (c.reader != &readLinear || !(d >= kLeastRun && d <= samples - kLeastRun) || d != std::trunc(d))
            return false;
        const auto delay = static_cast<uint32_t>(d);
        // Reads and writes of a run touch different samples.
        const uint32_t run = std::min(delay, samples - delay);
        const double g = f >= 0 ? 1 - f : 1 + f, dryGain = Mode == 0 ? 1 - m : -m, outputGain = c.outputGain;
        // Gains of at most 2^10 keep every sum of 16-bit samples a number
        // below 2^37 and every write below 2^27: no NaN, no 32-bit limit.
        bool bounded = true;
        for (const double gain : {dryGain, m, outputGain, g, f}) bounded = bounded && std::abs(gain) <= 1024;
        const uint32_t mask = c.ring.sampleMask();
        for (uint32_t done = 0; done < n;) {
            const uint32_t from = (c.writeIndex - delay) & mask;
            // Neither the reads nor the writes wrap.
            const uint32_t length = std::min({n - done, run, samples - c.writeIndex, samples - from});
            const int16_t* input = c.input + done;
            int16_t* output = c.output + done;
            const int16_t* tap = c.ring.start + from;
            int16_t* line = c.ring.start + c.writeIndex;
            if (bounded) {
                for (uint32_t k = 0; k < length; ++k) {
                    const double x = input[k], s = tap[k];
                    const double y = (x * dryGain + s * m) * outputGain;
                    output[k] = static_cast<int16_t>(static_cast<int32_t>(
                        std::min(std::max(y, kSampleMinimum), kSampleMaximum))); // saturate16's value: y is a number
                    line[k] = wrap16(static_cast<int32_t>(x * g + s * f));       // toInt32's: well inside 32 bits
                }
            } else {
                for (uint32_t k = 0; k < length; ++k) {
                    const double x = input[k], s = tap[k];
                    output[k] = saturate16NoBranch((x * dryGain + s * m) * outputGain);
                    line[k] = wrap16(toInt32NoBranch(x * g + s * f));
                }
            }
            c.writeIndex = (c.writeIndex + length) & mask;
            done += length;
        }
        c.clip.position += n;
        return true;
    }

    // Sample i's output and its write, the tap s read.
    template <int Mode>
    static void finishSample(Channel& c, uint32_t i, double m, double f, double s) {
        const double x = c.input[i];
        const double g = f >= 0 ? 1 - f : 1 + f;
        const double dry = Mode == 0 ? x * (1 - m) : x * -m;
        c.output[i] = saturate16((dry + s * m) * c.outputGain);
        c.ring.start[c.writeIndex] = wrapped16(x * g + s * f);
        c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
    }
    // finishSample over a run whose taps s were all read before its
    // writes: the outputs, then the writes, each over the whole run.
    template <int Mode>
    static void finishRun(Channel& c, uint32_t first, const double* m, const double* f, const double* s,
                          uint32_t count) {
        double y[kBlock], w[kBlock];
        int32_t written[kBlock];
        const int16_t* input = c.input + first;
        const double outputGain = c.outputGain;
        for (uint32_t k = 0; k < count; ++k) {
            const double x = input[k];
            const double g = 1 - std::abs(f[k]); // finishSample's g: 1 + f is 1 − (−f), exactly
            const double dry = Mode == 0 ? x * (1 - m[k]) : x * -m[k];
            y[k] = (dry + s[k] * m[k]) * outputGain;
            w[k] = x * g + s[k] * f[k];
        }
        saturate16(y, c.output + first, count);
        toInt32(w, written, count);
        c.writeIndex = inRuns(c.writeIndex, c.ring.samples(), count, [&](uint32_t i, uint32_t at, uint32_t n) {
            int16_t* to = c.ring.start + at;
            for (uint32_t k = 0; k < n; ++k) to[k] = wrap16(written[i + k]);
        });
    }
    static constexpr std::tuple steps{&process<0>, &process<1>};
    static uint8_t mode(const Channel& c) { return c.mode; }

    static void release(Channel& c) {
        freeRing(c.ring);
        releaseMemory(c.delayCurve.parameters);
    }
};
