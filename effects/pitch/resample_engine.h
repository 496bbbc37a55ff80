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
#include "frame/ring_readers.h"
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
    // The rate at whole position p (the read position's whole part).
    static double rateAtWhole(Channel& c, Rates& rates, uint32_t p) {
        if (p - rates.first < rates.count) return rates.rate[p - rates.first];
        if (!positionOnly(c.rateCurve))
            return limitedRate(c, windowValue(rates.curve, c.rateCurve, p, c.clip.totalSamples));
        rates.first = p & ~(kCurveBlock - 1);
        rates.count = kCurveBlock;
        windowValues(rates.curve, c.rateCurve, rates.first, kCurveBlock, c.clip.totalSamples, rates.rate);
        for (double& r : rates.rate) r = limitedRate(c, r);
        return rates.rate[p - rates.first];
    }
    // The whole part of a read position, as the rates are indexed.
    static uint32_t wholeOf(double readPosition) {
        return readPosition >= 0 && readPosition < kWholeIndexLimit
                   ? static_cast<uint32_t>(static_cast<int32_t>(readPosition))
                   : toUint32(readPosition);
    }
    static double rateAt(Channel& c, Rates& rates, double readPosition) {
        return rateAtWhole(c, rates, wholeOf(readPosition));
    }

    // A read position and its whole part. The whole part follows the
    // position by comparison with the next whole number, a branch the
    // processor predicts: the next rate's load then need not wait for the
    // sum's conversion, and a step of the position costs about one addition.
    // A step of more than kWalkReach whole numbers (a curve can ask for any
    // rate), or one past kWholeIndexLimit, converts instead.
    static constexpr double kWalkReach = 16;
    struct Walk {
        double position;
        uint32_t whole;
        double nextWhole; // whole + 1
        explicit Walk(double start) : position(start), whole(wholeOf(start)), nextWhole(whole + 1.0) {}
        void advance(Channel& c, Rates& rates) {
            position += rateAtWhole(c, rates, whole);
            if (position < nextWhole) return;
            if (position < nextWhole + kWalkReach && position < kWholeIndexLimit) {
                do {
                    whole += 1;
                    nextWhole += 1.0;
                } while (position >= nextWhole);
            } else {
                whole = wholeOf(position);
                nextWhole = whole + 1.0;
            }
        }
    };

    // One output sample at R; the next input sample to store is stream index `next`.
    static void emit(Channel& c, Rates& rates, double next) {
        const double y = readBehind(c.ring, c.reader, c.readerTaps, c.writeIndex, next - c.readPosition);
        *c.port.outputCursor++ = wrapped16(y);
        c.port.outputFill += 1;
        c.readPosition += rateAt(c, rates, c.readPosition);
    }

    static void processStep(Channel& c, uint32_t capacity) {
        if (c.reader == &readLinear && c.ring.samples() <= kMostLinedRing && c.clip.totalSamples < kWholeIndexLimit)
            processLined(c, capacity);
        else
            processEach(c, capacity);
    }

    // Input sample `next` is stored once R + margin reaches it; an output
    // sample is read at R once the input has passed R + margin.
    static void processEach(Channel& c, uint32_t capacity) {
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

    // processEach for the linear reader, a chunk of input at a time: the
    // ring's samples and the chunk's input are laid out in one line, in
    // stream order, and every read takes the ring slot processEach would
    // take, found in the line by its age (how many stores ago it was
    // written); the ring itself is written once per chunk. The state is
    // kept in locals and the read position walks (Walk), so the loop is
    // bound by the read position's additions, not by stores and reloads.
    static constexpr uint32_t kMostLinedRing = 64;
    static constexpr uint32_t kLinedChunk = 1024;

    static void processLined(Channel& c, uint32_t capacity) {
        const double margin = std::trunc(c.readerOrder);
        const uint32_t mask = c.ring.sampleMask(), ringSamples = c.ring.samples();
        const double ringLength = ringSamples;
        const uint32_t first = c.clip.position;
        const uint32_t end =
            first < c.clip.totalSamples ? first + std::min(c.port.inputRemaining, c.clip.totalSamples - first) : first;
        uint32_t next = first, fill = c.port.outputFill;
        int16_t* out = c.port.outputCursor;
        Rates rates;
        Walk walk(c.readPosition);
        int16_t line[kMostLinedRing + kLinedChunk];
        while (next < end && fill < capacity) {
            const uint32_t chunkFirst = next, chunkEnd = std::min(end, chunkFirst + kLinedChunk);
            const uint32_t chunkSlot = (c.writeIndex + (chunkFirst - first)) & mask; // where chunkFirst goes
            copyFromRing(c.ring, chunkSlot, line, ringSamples);
            std::memcpy(line + ringSamples, c.port.inputCursor + (chunkFirst - first),
                        (chunkEnd - chunkFirst) * sizeof(int16_t));
            double nextPosition = next; // next, as a double (exact below 2^53)
            while (fill < capacity) {
                while (walk.position + margin >= nextPosition && next < chunkEnd) { // stores
                    next += 1;
                    nextPosition += 1.0;
                }
                if (next == chunkEnd) break;
                const double behind = nextPosition - walk.position;
                const uint32_t writeSlot = (chunkSlot + (next - chunkFirst)) & mask;
                double r = writeSlot - behind;
                if (r < 0) r = r + ringLength;
                const auto whole = static_cast<int32_t>(r);
                const double f = r - whole;
                const auto i = static_cast<uint32_t>(whole);
                const uint32_t newest =
                    ringSamples + (next - chunkFirst) - 1; // the line index of stream index next - 1
                const double y = line[newest - ((writeSlot - 1 - i) & mask)] * (1 - f) +
                                 line[newest - ((writeSlot - 2 - i) & mask)] * f;
                // Between two samples y stays inside the sample range (a sum
                // rounded just past an end truncates to that end), where the
                // plain conversion is wrapped16's.
                *out++ = static_cast<int16_t>(static_cast<int32_t>(y));
                fill += 1;
                walk.advance(c, rates);
            }
            const uint32_t stored = next - chunkFirst, kept = std::min(stored, ringSamples);
            copyIntoRing(c.ring, (chunkSlot + stored - kept) & mask, line + ringSamples + stored - kept, kept);
        }
        const uint32_t taken = next - first;
        c.clip.position = next;
        c.port.inputCursor += taken;
        c.port.inputRemaining -= taken;
        c.writeIndex = (c.writeIndex + taken) & mask;
        c.port.outputCursor = out;
        c.port.outputFill = fill;
        c.readPosition = walk.position;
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
    const double end = static_cast<double>(inputSamples);
    for (ResampleEngine::Walk walk(0); walk.position < end; walk.advance(c, rates)) ++count;
    return count;
}
