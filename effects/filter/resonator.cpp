// resonator: state-variable filter, low-, high-, band-pass or notch, mixed
// with the dry signal.
//
//   high = x − q·band − low;  band += f·high;  low += f·band
//   y = low | high | band | high + low;  out = (1 − mix)·x + mix·y
#include "curves/curve.h"
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

constexpr ChoiceList kModes{{{10, "Low-pass"}, {11, "High-pass"}, {12, "Band-pass"}, {13, "Notch"}}};

constexpr Slider mix = slider(2101, "Mix", "%", 0, 100, 80);
constexpr Choice filterMode = choice(2103, "Mode", kModes, 0);
constexpr Slider cutoff =
    displaySlider(2104, "Cutoff", ValueDisplay::squareHz, nullptr, 3, 141, 50); // frequency = value² Hz

constexpr OperatorDeclaration kDeclaration{.name = "resonator",
                                           .family = Family::filter,
                                           .summary = "state-variable filter: low-, high-, band-pass and notch",
                                           .tableBytes = 1200,
                                           .controls = {&mix, &filterMode, &cutoff},
                                           .pluginId = 6110,
                                           .pluginClass = PluginClass::filter,
                                           .testSettings = "1=60 2=2 3=40",
                                           .benchPeer = "ffmpeg bandpass=f=2500:width_type=q:w=1",
                                           .pluginPeer = "svf_1214.so svf 2=1 3=2500"};

struct StateVariableChannel {
    ChannelHeader clip; // first: the loops read it
    Curve mixCurve;
    Curve frequencyCurve;
    Curve dampingCurve;
    uint8_t mode;
    double mixBase, mixRange;
    double frequencyBase, frequencyRange;
    double dampingBase, dampingRange;
    double low, band, high;
    double outputGain;
    int16_t* output;
    int16_t* input;
};

enum FilterMode { LOW_PASS, HIGH_PASS, BAND_PASS, NOTCH };

struct Resonator {
    using Channel = StateVariableChannel;
    static constexpr const char* sourcePath = "src\\resonator";
    static constexpr LoopLines lines = kFrameLoopLines;

    static void configure(Channel& c, const ControlSettings& settings) {
        c.outputGain = 1.0;
        c.mixBase = settings[mix] / 100.0;
        c.mode = static_cast<uint8_t>(settings[filterMode]);
        // The cutoff's square as a wrapping 32-bit product, over half the rate.
        const auto square =
            static_cast<int32_t>(static_cast<uint32_t>(settings[cutoff]) * static_cast<uint32_t>(settings[cutoff]));
        c.frequencyBase = square / static_cast<double>(c.clip.sampleRate / 2);
        if (c.frequencyBase > 1.0) c.frequencyBase = 1.0;
        c.dampingBase = 1.0;
        c.mixRange = c.frequencyRange = c.dampingRange = 0;
        for (Curve* curve : {&c.mixCurve, &c.frequencyCurve, &c.dampingCurve})
            *curve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    }
    static void reset(Channel& c) {
        setupCurve(c.mixCurve);
        setupCurve(c.frequencyCurve);
        setupCurve(c.dampingCurve);
        c.low = c.band = c.high = 0;
    }
    static constexpr std::tuple setup{&configure, &reset};

    template <FilterMode Mode>
    static void filterSample(Channel& c, uint32_t i) {
        const double m = c.mixBase + c.mixRange * evaluateCurve(c.mixCurve, c.clip.position, c.clip.totalSamples);
        const double f =
            c.frequencyBase + c.frequencyRange * evaluateCurve(c.frequencyCurve, c.clip.position, c.clip.totalSamples);
        const double q =
            c.dampingBase + c.dampingRange * evaluateCurve(c.dampingCurve, c.clip.position, c.clip.totalSamples);
        const double x = c.input[i];
        c.high = x - q * c.band - c.low;
        double y;
        if constexpr (Mode == HIGH_PASS) y = c.high;
        c.band = f * c.high + c.band;
        if constexpr (Mode == BAND_PASS) y = c.band;
        c.low = f * c.band + c.low;
        if constexpr (Mode == LOW_PASS) y = c.low;
        if constexpr (Mode == NOTCH) y = c.high + c.low;
        const double out = Mode == NOTCH ? m * c.outputGain * y + (1 - m) * c.outputGain * x
                                         : (1 - m) * c.outputGain * x + m * c.outputGain * y;
        c.output[i] = saturate16(out);
        c.clip.position += 1;
    }

    // The two channels side by side: each one's filter is a chain of
    // dependent operations, and the two chains overlap. The curves are
    // constant, so nothing depends on the order between the channels.
    template <FilterMode Mode>
    static void filter(Channel& left, Channel& right, uint32_t count) {
        for (uint32_t i = 0; i < count && left.clip.position < left.clip.totalSamples; ++i) {
            filterSample<Mode>(left, i);
            filterSample<Mode>(right, i);
        }
        settle(left);
        settle(right);
    }

    // Settled states are set to zero (settleStates) when the filter is
    // stable and absorbs them: damping 1 and kLeastAbsorbing <= f <= 1 put
    // both poles inside the unit circle, and the curves do not move.
    static void settle(Channel& c) {
        const bool stable = c.dampingBase == 1.0 && c.frequencyBase >= kLeastAbsorbing && c.frequencyBase <= 1.0 &&
                            c.mixRange == 0 && c.frequencyRange == 0 && c.dampingRange == 0;
        if (stable) settleStates(c.low, c.band, c.high);
    }
    static constexpr std::tuple steps{&filter<LOW_PASS>, &filter<HIGH_PASS>, &filter<BAND_PASS>, &filter<NOTCH>};
    static uint8_t mode(const Channel& c) { return c.mode; }
    static void release(Channel&) {}
};

} // namespace

FX_OPERATOR(FrameLoop<Resonator>, kDeclaration)
