// Test operators on the streaming loop: a fixed delay of D samples whose tail
// is either counted (D samples, announcing the clip's length) or bounded by
// the read position lagging D samples behind the input.
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

// configure masks this value with & 15, so the delay D is always 0..15 whatever the setting, which
// keeps it inside the 16-sample ring.
constexpr Slider delayControl = slider(1401, "Rate", "%", 0, 15, 3);

struct DelayChannel {
    ChannelHeader clip; // first: the loops read it
    StreamPort port;
    // It starts at −D, so the first D outputs fall before the input and come out as silence.
    double readPosition; // index of the next output sample on the input's axis
    uint32_t delay;      // D
    // Indexed by position & 15; since D ≤ 15, the sample read (position − D) is always among the
    // last 16 written and not yet overwritten.
    int16_t ring[16];
};

struct DelayEngine {
    using Channel = DelayChannel;
    static constexpr LoopLines lines{.noFormat = 124,
                                     .arrays = {136, 137, 138, 139},
                                     .noSource = 159,
                                     .noOutputBlock = 150,
                                     .refused = 172,
                                     .reallocFailed = 176,
                                     .tailRefused = 189,
                                     .tailReallocFailed = 193,
                                     .finalRefused = 204};

    // Example: setting 3 gives D = 3 and readPosition −3, so outputs 0..2 are zero and output 3 is
    // input sample 0.
    static void configure(Channel& c, const ControlSettings& settings) {
        c.delay = static_cast<uint32_t>(settings[delayControl] & 15);
        c.readPosition = -static_cast<double>(c.delay);
    }
    static constexpr std::tuple setup{&configure};

    // The read position is truncated to an integer; a negative one yields silence, otherwise the
    // ring slot r & 15, and each call advances it by exactly one output sample.
    static void emit(Channel& c) {
        const auto r = static_cast<int64_t>(c.readPosition);
        *c.port.outputCursor++ = c.readPosition < 0 ? int16_t{0} : c.ring[r & 15];
        c.port.outputFill += 1;
        c.readPosition += 1.0;
    }
    // Each input sample is stored before its output is emitted, so with D = 0 the output is the
    // sample just written; one input gives one output, stopping at capacity, end of input or end
    // of clip.
    static void processStep(Channel& c, uint32_t capacity) {
        while (c.port.outputFill < capacity && c.port.inputRemaining > 0 && c.clip.position < c.clip.totalSamples) {
            c.ring[c.clip.position & 15] = *c.port.inputCursor++;
            c.port.inputRemaining -= 1;
            c.clip.position += 1;
            emit(c);
        }
    }
    static void release(Channel&) {}
};

struct CountedDelay : DelayEngine {
    static constexpr const char* sourcePath = "src\\testdelay";
    static constexpr Tail tail = Tail::counted;
    // The tail is exactly D samples: a 10-sample clip with D = 3 yields 10 outputs while
    // processing plus 3 in the tail, 13 in all.
    static uint32_t tailLength(const Channel& c) { return c.delay; }
    // Zeros are written past the clip's end so the ring keeps advancing while the last D real
    // samples are read out.
    static void tailStep(Channel& c, uint32_t capacity) {
        while (c.port.outputFill < capacity && c.port.tailRemaining > 0) {
            c.ring[c.clip.position & 15] = 0;
            c.clip.position += 1;
            c.port.tailRemaining -= 1;
            emit(c);
        }
    }
    static double stretchFactor(const Channel&) { return 1.0; }
};

struct BoundedDelay : DelayEngine {
    static constexpr const char* sourcePath = "src\\testlag";
    static constexpr Tail tail = Tail::positionBounded;
    static double readPosition(const Channel& c) { return c.readPosition; }
    // Writes nothing; it only reads until readPosition reaches clip.position. With D = 3 and a
    // 10-sample clip, readPosition is 7 after processing, so outputs 7, 8 and 9 are emitted.
    static void tailStep(Channel& c, uint32_t capacity) {
        while (c.port.outputFill<capacity&& static_cast<double>(c.clip.position)> c.readPosition) emit(c);
    }
};

} // namespace

#if defined(FX_BOUNDED_TAIL)
// FX_BOUNDED_TAIL chooses which engine, name and source path this build registers.
constexpr OperatorDeclaration kDeclaration{.name = "testlag",
                                           .family = Family::delay,
                                           .summary = "test: position-bounded tail",
                                           .tableBytes = 300,
                                           .controls = {&delayControl}};
FX_OPERATOR(StreamingLoop<BoundedDelay>, kDeclaration)
#else
constexpr OperatorDeclaration kDeclaration{.name = "testdelay",
                                           .family = Family::delay,
                                           .summary = "test: counted tail",
                                           .tableBytes = 300,
                                           .controls = {&delayControl}};
FX_OPERATOR(StreamingLoop<CountedDelay>, kDeclaration)
#endif
