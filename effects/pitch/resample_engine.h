// Resampling engine: a tape run faster or slower. The input is written into
// a 16-sample ring and read at a fractional position R that advances by the
// rate r per output sample, interpolating linearly; input is taken only as
// fast as R needs it, so input and output go at r : 1.
//
//   x ─► ring ─► linear read at R ─► y,   R += r(trunc(R))
//
// The rate is a curve on the input's time axis. At the end of the input the
// tail reads on into silence until R reaches the end.
#pragma once

#include "curves/curve.h"
#include "curves/ring_readers.h"
#include "frame/sample_ring.h"

struct ResampleChannel {
    ChannelHeader clip; // first: the loops read it; position counts input taken into the ring
    Curve rateCurve;
    double readerOrder; // also the read position's distance behind the input
    uint8_t readerKind;
    double rateMinimum, rateMaximum, rateRange;
    SampleRing ring;
    uint32_t writeIndex; // where the next input sample goes
    RingReader reader;
    uint32_t readerTaps; // trunc(reader order), as the reader takes it
    StreamPort port;
    double readPosition; // R, the stream index of the next output sample
    uint32_t randomSeed;
};

struct ResampleEngine {
    using Channel = ResampleChannel;
    static constexpr Tail tail = Tail::positionBounded;
    static constexpr double kSlowestRate = 0.0001;

    static Setup allocate(Channel& c) {
        c.reader = ringReader(c.readerKind);
        c.readerTaps = toUint32(c.readerOrder);
        return allocateRing(c.ring, 4 * spanSamples(c.readerOrder)); // 16 samples for order 2
    }

    // Reseeds the process-wide generator, so a random rate starts alike in
    // every run.
    static void reset(Channel& c) {
        processSrand(c.randomSeed);
        setupCurve(c.rateCurve);
        clearRing(c.ring);
        c.writeIndex = 0;
        c.readPosition = 0.0;
        c.port.inputRemaining = c.port.outputFill = 0;
    }

    // The rates of a block of positions, kept on the stack of one step: the
    // read position's advance then costs one load where the curve allows
    // (a curve of the position alone), instead of the curve and the limit.
    struct Rates {
        CurveWindow curve;
        uint32_t first = 0, count = 0; // count 0: nothing held
        double rate[kCurveBlock];
    };

    // The rate taken at the read position it leaves; a rate below the
    // slowest (or not a number) cannot stall the read position.
    static double limitedRate(const Channel& c, double curveValue) {
        const double r = c.rateMinimum + c.rateRange * curveValue;
        return r >= kSlowestRate ? r : kSlowestRate;
    }
    static double rateAt(Channel& c, Rates& rates, double readPosition) {
        const uint32_t p = readPosition >= 0 && readPosition < kWholeIndexLimit
                               ? static_cast<uint32_t>(static_cast<int32_t>(readPosition))
                               : toUint32(readPosition);
        if (p - rates.first < rates.count) return rates.rate[p - rates.first];
        if (!positionOnly(c.rateCurve))
            return limitedRate(c, windowValue(rates.curve, c.rateCurve, p, c.clip.totalSamples));
        rates.first = p & ~(kCurveBlock - 1);
        rates.count = kCurveBlock;
        windowValues(rates.curve, c.rateCurve, rates.first, kCurveBlock, c.clip.totalSamples, rates.rate);
        for (double& r : rates.rate) r = limitedRate(c, r);
        return rates.rate[p - rates.first];
    }

    // One output sample at R; the next input sample to store is stream index `next`.
    static void emit(Channel& c, Rates& rates, double next) {
        const double y = readBehind(c.ring, c.reader, c.readerTaps, c.writeIndex, next - c.readPosition);
        *c.port.outputCursor++ = wrapped16(y);
        c.port.outputFill += 1;
        c.readPosition += rateAt(c, rates, c.readPosition);
    }

    static void processStep(Channel& c, uint32_t capacity) {
        const double margin = std::trunc(c.readerOrder);
        Rates rates;
        while (c.port.inputRemaining > 0) {
            if (c.port.outputFill >= capacity || c.clip.position >= c.clip.totalSamples) return;
            const double next = c.clip.position;
            if (c.readPosition + margin >= next) {
                c.ring.start[c.writeIndex] = *c.port.inputCursor++;
                c.port.inputRemaining -= 1;
                c.clip.position += 1;
                c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
            } else {
                while (next > c.readPosition + margin && c.port.outputFill < capacity) emit(c, rates, next);
            }
        }
    }

    // Reads on up to the end of the input; stream indices from there on are
    // silence, stored where the next input sample would go.
    static void tailStep(Channel& c, uint32_t capacity) {
        const double end = c.clip.position;
        c.ring.start[c.writeIndex] = 0;
        Rates rates;
        while (c.readPosition < end && c.port.outputFill < capacity) emit(c, rates, end);
    }
    static double readPosition(const Channel& c) { return c.readPosition; }

    static void release(Channel& c) {
        freeRing(c.ring);
        releaseMemory(c.rateCurve.parameters);
    }
};

// How many output samples a configured channel gives for `inputSamples`
// samples: one for every read position below the end of the input.
inline uint64_t resampledLength(ResampleChannel c, uint64_t inputSamples) {
    setupCurve(c.rateCurve);
    uint64_t count = 0;
    ResampleEngine::Rates rates;
    for (double r = 0; r < static_cast<double>(inputSamples); r += ResampleEngine::rateAt(c, rates, r)) ++count;
    return count;
}
