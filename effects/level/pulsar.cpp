// pulsar: tremolo. A low-frequency waveform swings the gain between +d and
// -d decibels around unity; the result saturates.
#include "amplifier.h"
#include "effects/choice_texts.h"
#include "frame/operator.h"

namespace {

// The waveform setting is cast to uint16_t and passed to makeWaveCurve; the default of 1 is the
// second entry, kSine.
constexpr ChoiceList kWaveforms{{kSawtooth, kSine, kSquare, kTriangle, kRandom}};

constexpr Slider depthDb = slider(401, "Depth", "dB", 0, 20, 3);
constexpr Choice waveform = choice(403, "Waveform", kWaveforms, 1);
// The setting is in tenths of a hertz because configure divides it by 10.0: 1 to 100 gives 0.1 to
// 10 Hz, and the default of 10 is 1.0 Hz.
constexpr Slider speed = catalogueSlider(404, "Speed", "%d.%d Hz", 1, 100, 10);

constexpr OperatorDeclaration kDeclaration{.name = "pulsar",
                                           .family = Family::level,
                                           .summary = "tremolo",
                                           .tableBytes = 416,
                                           .controls = {&depthDb, &waveform, &speed},
                                           .pluginId = 6108,
                                           .pluginClass = PluginClass::modulator,
                                           .testSettings = "1=12 2=0 3=55",
                                           .benchPeer = "sox tremolo 1 40",
                                           .pluginPeer = "tap_tremolo.so tap_tremolo 0=4 1=50"};

struct Pulsar : AmplifierEngine {
    // The random waveform's values do not depend on position alone, which is the case the engine's
    // draws() tests.
    static constexpr bool drawsPerSample = true; // the random waveform's values
    static constexpr const char* sourcePath = "src\\pulsar";
    static constexpr LoopLines lines{.noFormat = 123,
                                     .arrays = {135, 136, 137, 138},
                                     .noSource = 166,
                                     .noOutputBlock = 181,
                                     .refused = 184,
                                     .unexpectedMode = 178};

    static Setup configure(Channel& c, const ControlSettings& settings) {
        c.analysisRequest = 0;
        // baseGain is the factor for +d dB and endGain the factor for -d dB. The gain curve(p) ×
        // depth + baseGain therefore gives +d dB at a curve value of 0 and -d dB at a value of 1.
        // Example with d = 6: base ≈ 1.995, end ≈ 0.501, depth ≈ -1.494. With d = 0 both factors
        // are 1, so the gain stays at unity.
        c.baseGain = decibelsThroughNotation(settings[depthDb], LevelUnit::factor);
        c.endGain = decibelsThroughNotation(-static_cast<double>(settings[depthDb]), LevelUnit::factor);
        c.depth = c.endGain - c.baseGain;
        // If the curve cannot be built, configure returns noMemory before mode is set.
        if (!makeWaveCurve(c.gainCurve, c.clip.totalSamples, c.clip.sampleRate,
                           static_cast<uint16_t>(settings[waveform]), settings[speed] / 10.0))
            return Setup::noMemory;
        // Saturate is needed because at +20 dB the product exceeds 16 bits for loud input, and the
        // result clamps rather than wraps.
        c.mode = 1;
        return Setup::ok;
    }
    // analysisRequest is 0, so prepareAnalysis only sets up the waveform curve; the cleared
    // extremes are not used.
    static constexpr std::tuple setup{&configure, &prepareAnalysis};
};

} // namespace

FX_OPERATOR(TwoPassLoop<Pulsar>, kDeclaration)
