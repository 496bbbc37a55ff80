// reflector: a train of one to ten distinct echoes of the dry signal, the
// first at the first-echo delay, the others stepping evenly towards the
// last-echo delay, each quieter than the one before; no feedback.
//
//   x ─► ring ─► Σ tap_i · gain_i ─► × 0.7, limited ─► × m ─┐
//   x ───────────────────────────────────────────── × (1 − m) ┴─► y
#include "curves/curve.h"
#include "frame/operator.h"
#include "frame/ring_readers.h"
#include "frame/sample_ring.h"

namespace {

constexpr Slider mix = slider(1901, "Mix", "%", 0, 100, 50);
constexpr Slider firstEcho = slider(1903, "First echo", "ms", 0, 5000, 750);
constexpr Slider lastEcho = slider(1905, "Last echo", "ms", 0, 5000, 3000);
constexpr Slider echoes = slider(1907, "Echoes", "taps", 1, 10, 3);

constexpr OperatorDeclaration kDeclaration{.name = "reflector",
                                           .family = Family::delay,
                                           .summary = "echo with up to ten taps",
                                           .tableBytes = 1296,
                                           .controls = {&mix, &firstEcho, &lastEcho, &echoes},
                                           .pluginId = 6109,
                                           .pluginClass = PluginClass::delay,
                                           .testSettings = "1=70 2=100 3=900 4=6",
                                           .benchPeer = "sox echos 0.8 0.7 750 0.5 1500 0.4 2250 0.3 3000 0.2",
                                           .pluginPeer = "tap_echo.so tap_stereo_echo 0=750 1=40 2=750 3=40"};

// Taps far beyond the slider's ten are refused: each costs a ring read per
// sample, and a million made a 10 ms clip take minutes.
inline constexpr uint32_t kMaxTaps = 1000;

struct EchoChannel {
    ChannelHeader clip; // first: the loops read it
    Curve mixCurve;
    Curve delayShape; // spreads the tap delays between first and last
    Curve gainShape;  // spreads the tap gains between first and last
    double readerOrder;
    uint8_t readerKind;
    double mixMinimum, mixRange;
    double firstDelay, lastDelay, delayRange; // in samples
    double firstGain, lastGain, gainRange;
    double echoGain;
    uint32_t tapCount;
    uint32_t ringSpan;
    SampleRing ring;
    uint32_t writeIndex;
    RingReader reader;
    double* tapGains;
    double* tapDelays;
    int16_t* output;
    int16_t* input;
};

struct Reflector {
    using Channel = EchoChannel;
    static constexpr bool runsWide = true; // the taps and the mix are block loops
    static constexpr const char* sourcePath = "src\\Echo";
    static constexpr LoopLines lines{
        .noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140, .noOutputBlock = 148, .refused = 150};

    static Setup rampOf(Channel& c, Curve& curve) {
        auto* exponent = static_cast<RampParams*>(allocateZeroed(sizeof(RampParams)));
        if (exponent == nullptr) return Setup::noMemory;
        exponent->exponent = 1.0;
        curve = Curve{CURVE_RAMP, nullptr, c.clip.totalSamples, c.clip.sampleRate, exponent};
        return Setup::ok;
    }

    static Setup configure(Channel& c, const ControlSettings& settings) {
        if (settings[echoes] < 0 || static_cast<uint32_t>(settings[echoes]) > kMaxTaps) return Setup::badControl;
        c.echoGain = 0.7;
        c.readerOrder = 2.0;
        c.readerKind = READ_LINEAR;
        c.mixMinimum = settings[mix] / 100.0;
        c.mixRange = 0;
        c.mixCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        c.firstDelay = static_cast<double>(settings[firstEcho]) * c.clip.sampleRate / 1000;
        c.lastDelay = static_cast<double>(settings[lastEcho]) * c.clip.sampleRate / 1000;
        c.delayRange = c.lastDelay - c.firstDelay;
        if (rampOf(c, c.delayShape) != Setup::ok || rampOf(c, c.gainShape) != Setup::ok) return Setup::noMemory;
        const uint64_t span =
            std::max(spanSamples(c.lastDelay), spanSamples(c.firstDelay)) + spanSamples(c.readerOrder);
        if (span > UINT32_MAX) return Setup::badControl;
        c.ringSpan = static_cast<uint32_t>(span);
        c.firstGain = 1.0;
        c.lastGain = 0.0;
        c.gainRange = c.lastGain - c.firstGain;
        c.tapCount = static_cast<uint32_t>(settings[echoes]);
        return Setup::ok;
    }

    // The tap tables: gain i = 1 − i / n, delay i = first + range × i / n.
    static Setup allocate(Channel& c) {
        setupCurve(c.delayShape);
        setupCurve(c.gainShape);
        c.reader = ringReader(c.readerKind);
        if (const Setup ring = allocateRing(c.ring, c.ringSpan); ring != Setup::ok) return ring;
        if (c.tapCount == 0) return Setup::ok; // no echoes: no tables
        c.tapGains = static_cast<double*>(allocateZeroed(uint64_t{c.tapCount} * sizeof(double)));
        if (c.tapGains == nullptr) return Setup::noMemory;
        c.tapDelays = static_cast<double*>(allocateZeroed(uint64_t{c.tapCount} * sizeof(double)));
        if (c.tapDelays == nullptr) return Setup::noMemory;
        for (uint32_t i = 0; i < c.tapCount; ++i) {
            c.tapGains[i] = evaluateCurve(c.gainShape, i, c.tapCount) * c.gainRange + c.firstGain;
            c.tapDelays[i] = evaluateCurve(c.delayShape, i, c.tapCount) * c.delayRange + c.firstDelay;
        }
        return Setup::ok;
    }

    static void reset(Channel& c) {
        setupCurve(c.mixCurve);
        clearRing(c.ring);
        c.writeIndex = 0;
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};

    static constexpr uint32_t kBlock = 256;
    // Blocks shorter than this are read sample by sample.
    static constexpr uint32_t kLeastBlock = 8;

    static void process(Channel& c, uint32_t count) {
        if (c.clip.position >= c.clip.totalSamples) return;
        const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
        CurveWindow mixWindow;
        // A ring sized to the farthest tap leaves room for short blocks only.
        uint32_t block = blockBeforeFarthest(c.ring, delaySpan(c.tapDelays, c.tapCount).farthest, kBlock);
        if (block < kLeastBlock) block = kBlock;
        for (uint32_t done = 0; done < n; done += block) processBlock(c, done, std::min(block, n - done), mixWindow);
    }

    // Where every tap lies a sample or more behind, the block's input is
    // written first and each tap read over the block; each sample's sum
    // still takes the taps in order. Otherwise one write, then the taps,
    // per sample.
    static void processBlock(Channel& c, uint32_t first, uint32_t count, CurveWindow& mixWindow) {
        double m[kBlock], acc[kBlock];
        parameterValues(mixWindow, c.mixCurve, c.mixMinimum, c.mixRange, c.clip.position, count, c.clip.totalSamples,
                        m);
        const int16_t* input = c.input + first;
        const uint32_t mask = c.ring.sampleMask();
        bool blockwise = c.reader == &readLinear;
        for (uint32_t tap = 0; tap < c.tapCount; ++tap)
            blockwise = blockwise && readableAfterBlock(c.ring, c.tapDelays[tap], count);
        if (blockwise) {
            copyIntoRing(c.ring, c.writeIndex, input, count);
            std::fill_n(acc, count, 0.0);
            for (uint32_t tap = 0; tap < c.tapCount; ++tap)
                addHeldTap(c.ring, c.writeIndex, c.tapDelays[tap], c.tapGains[tap], acc, count);
        } else {
            const auto order = toUint32(c.readerOrder);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t w = (c.writeIndex + i) & mask;
                c.ring.start[w] = input[i]; // written first: a tap of delay 0 hears it
                double sum = 0;
                for (uint32_t tap = 0; tap < c.tapCount; ++tap)
                    sum = readBehind(c.ring, c.reader, order, w, c.tapDelays[tap]) * c.tapGains[tap] + sum;
                acc[i] = sum;
            }
        }
        int16_t* output = c.output + first;
        const double echoGain = c.echoGain;
        for (uint32_t i = 0; i < count; ++i) {
            const double x = input[i];
            output[i] = wrap16(toInt32NoBranch(x * (1 - m[i]) + limitToSampleRange(acc[i] * echoGain) * m[i]));
        }
        c.writeIndex = (c.writeIndex + count) & mask;
        c.clip.position += count;
    }
    static constexpr std::tuple steps{&process};

    static void release(Channel& c) {
        freeRing(c.ring);
        releaseMemory(c.tapGains);
        releaseMemory(c.tapDelays);
        releaseMemory(c.delayShape.parameters);
        releaseMemory(c.gainShape.parameters);
    }
};

} // namespace

FX_OPERATOR(FrameLoop<Reflector>, kDeclaration)
