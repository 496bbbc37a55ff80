// pulsar: tremolo. A low-frequency waveform swings the gain between +d and
// -d decibels around unity; the result saturates.
#include "amplifier.h"
#include "frame/operator.h"

namespace {

const uint32_t kWaveforms[] = {1, 2, 3, 4, 5, 0};

SliderControl depthDb = slider(401, 0, 20, 3);
ChoiceControl waveform = choice(403, kWaveforms, 1);
SliderControl speed = displaySlider(404, catalogueDisplay<404>, 1, 100, 10);

struct Pulsar : AmplifierEngine {
    static constexpr const char* sourcePath = "src\\pulsar";
    static constexpr LoopLines lines{.noFormat = 123, .arrays = {135, 136, 137, 138}, .noSource = 166,
                                     .noOutputBlock = 181, .refused = 184, .unexpectedMode = 178};

    static Setup configure(Channel& c) {
        c.analysisRequest = 0;
        c.baseGain = decibelsThroughNotation(depthDb.value, 0);
        c.endGain = decibelsThroughNotation(-static_cast<double>(depthDb.value), 0);
        c.depth = c.endGain - c.baseGain;
        if (!makeWaveCurve(c.gainCurve, c.totalSamples, c.sampleRate, static_cast<uint16_t>(waveform.value),
                           speed.value / 10.0))
            return Setup::noMemory;
        c.mode = 1;
        return Setup::ok;
    }
    static constexpr std::tuple setup{&configure, &prepareAnalysis};
};

} // namespace

FX_OPERATOR(TwoPassLoop<Pulsar>, "pulsar", 416, 0, &depthDb, &waveform, &speed, nullptr)
