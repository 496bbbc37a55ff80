// silencer: noise gate. Each channel follows its own magnitude with a
// fast-attack, slow-release envelope; below the threshold the channel fades
// to silence over the fade time and stays silent; at the threshold it opens
// again at once.
//
//   x ─► |x| ─► envelope ─► below threshold? ─► × fade table[index--] ─► y
//                                    else ──────────────────────────────► y
#include <cmath>

#include "curves/curve.h"
#include "frame/loops.h"
#include "frame/operator.h"
#include "math/crmath.h"

namespace {

constexpr Slider fadeTime = slider(3001, "Fade time", "ms", 25, 200, 100);
constexpr Slider thresholdDb = slider(3003, "Threshold", "dB", -50, -2, -24);

constexpr OperatorDeclaration kDeclaration{.name = "silencer",
                                           .family = Family::level,
                                           .summary = "noise gate",
                                           .tableBytes = 528,
                                           .controls = {&fadeTime, &thresholdDb},
                                           .pluginId = 6112,
                                           .pluginClass = PluginClass::gate,
                                           .testSettings = "1=50 2=-30",
                                           .benchPeer = "ffmpeg agate",
                                           .pluginPeer = "gate_1410.so gate 2=-24"};

// The envelope's release share: 1 − 0.95 as double arithmetic gives it, one
// step above the literal 0.05.
constexpr double kReleaseShare = 0.050000000000000044;

struct GateChannel {
    ChannelHeader clip; // first: the loops read it
    Curve thresholdCurve;
    uint8_t fadeShape; // 0 linear, 1 exponent 2, 2 exponent 0.5
    double thresholdBase;
    double thresholdDepth;
    uint32_t fadeLength;
    double envelope;
    double fadeExponent;
    int32_t fadeIndex;
    uint8_t closing;
    double* fadeTable; // fadeLength + 1 gains
    int16_t* output;
    int16_t* input;
};

struct Silencer {
    using Channel = GateChannel;
    static constexpr const char* sourcePath = "src\\Noisegate";
    static constexpr LoopLines lines{
        .noFormat = 111, .arrays = {123, 124, 125, 126}, .noSource = 130, .noOutputBlock = 138, .refused = 140};

    static Setup configure(Channel& c, const ControlSettings& settings) {
        c.fadeShape = 0;
        // A fade time of less than a sample is no fade: immediate silence.
        const double length =
            std::max(0.0, std::trunc(c.clip.sampleRate * static_cast<double>(settings[fadeTime]) / 1000));
        if ((length + 1) * sizeof(double) > kMaxBufferBytes) return Setup::badControl;
        c.fadeLength = static_cast<uint32_t>(length);
        c.thresholdBase = crmath::pow(std::sqrt(2.0), settings[thresholdDb] / 3.0) * 32768;
        c.thresholdDepth = 0;
        c.thresholdCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        return Setup::ok;
    }

    static Setup allocate(Channel& c) {
        static constexpr double kExponents[] = {1.0, 2.0, 0.5};
        c.fadeExponent = kExponents[c.fadeShape % 3];
        c.fadeTable = static_cast<double*>(allocateZeroed((uint64_t{c.fadeLength} + 1) * sizeof(double)));
        if (c.fadeTable == nullptr) return Setup::noMemory;
        c.fadeTable[0] = 0;
        for (uint32_t i = 1; i <= c.fadeLength; ++i)
            c.fadeTable[i] = crmath::exp(crmath::log(static_cast<double>(i) / c.fadeLength) * c.fadeExponent);
        return Setup::ok;
    }

    static int32_t fadeStart(const Channel& c) { return c.fadeLength > 0 ? static_cast<int32_t>(c.fadeLength - 1) : 0; }

    static void reset(Channel& c) {
        setupCurve(c.thresholdCurve);
        c.fadeIndex = fadeStart(c);
        c.closing = 0;
        c.envelope = 0;
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};

    static void gate(Channel& c, uint32_t count) {
        if (c.thresholdCurve.evaluation == &zeroCurveValue) {
            gateHeld(c, count);
        } else {
            for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
                const double threshold =
                    evaluateCurve(c.thresholdCurve, c.clip.position, c.clip.totalSamples) * c.thresholdDepth +
                    c.thresholdBase;
                c.output[i] = gateSample(c, c.input[i], threshold);
            }
        }
        settle(c);
    }

    static int16_t gateSample(Channel& c, double x, double threshold) {
        const double magnitude = std::abs(x);
        c.envelope = magnitude > c.envelope ? magnitude : magnitude * kReleaseShare + c.envelope * 0.95;
        if (c.envelope < threshold) {
            if (c.closing == 0) {
                c.fadeIndex = fadeStart(c);
                c.closing = 1;
            }
            x = c.fadeTable[c.fadeIndex] * x;
            if (c.fadeIndex > 0) c.fadeIndex -= 1;
        } else {
            c.closing = 0;
        }
        return static_cast<int16_t>(toInt32(x));
    }

    // A threshold that does not move: computed once, the channel's state in
    // registers over the block (a copy of the channel), and the samples the
    // gate leaves open (the usual case) stored as they come.
    static void gateHeld(Channel& c, uint32_t count) {
        if (c.clip.position >= c.clip.totalSamples) return;
        const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
        const double threshold = 0.0 * c.thresholdDepth + c.thresholdBase;
        Channel local = c;
        const int16_t* input = c.input;
        int16_t* output = c.output;
        for (uint32_t i = 0; i < n; ++i) output[i] = gateSample(local, input[i], threshold);
        c.envelope = local.envelope;
        c.fadeIndex = local.fadeIndex;
        c.closing = local.closing;
        c.clip.position += n;
    }
    static constexpr std::tuple steps{&gate};

    // In silence the envelope decays by 0.95 a sample into subnormal numbers
    // (and rests on the smallest one). Settled, it only meets the comparison
    // with a constant threshold of at least kLeastAbsorbing, which it passes
    // as 0 would, until a sample of at least 1 replaces it: it settles to 0.
    static void settle(Channel& c) {
        if (c.thresholdDepth == 0 && c.thresholdBase >= kLeastAbsorbing) settleStates(c.envelope);
    }

    static void release(Channel& c) { releaseMemory(c.fadeTable); }
};

} // namespace

FX_OPERATOR(FrameLoop<Silencer>, kDeclaration)
