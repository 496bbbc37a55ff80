// wobbler: sway. The playback speed drifts periodically above and below
// normal, like a warped record; pitch and timing drift with it.
#include "effects/choice_texts.h"
#include "frame/operator.h"
#include "resample_configs.h"

namespace {

// The entries' order sets the choice indexes, so the default index 1 selects kSine.
constexpr ChoiceList kWaveforms{{kSawtooth, kSine, kSquare, kTriangle}};

// Depth percentage from 1 to 50, default 10, passed on unscaled as v[0].
constexpr Slider depth = slider(1501, "Depth", "%", 1, 50, 10);
constexpr Choice waveform = choice(1503, "Waveform", kWaveforms, 1);
// Frequency from 1 to 100, default 10, passed on as v[2]; its display format has a whole and a
// fractional part.
constexpr Slider frequency = catalogueSlider(1504, "Frequency", "%d.%d Hz", 1, 100, 10);

// The values arrive in the order of the declaration's controls: depth, waveform, frequency. The
// waveform index is cast to unsigned for the resampler.
Setup configureFrom(ResampleChannel& c, const ControlValues& v) {
    return resample::configureWobbler(c, v[0], static_cast<uint32_t>(v[1]), v[2]);
}

// Like the other resample operators, the output length is counted by running configureFrom through
// countReadPositions.
constexpr OperatorDeclaration kDeclaration{.name = "wobbler",
                                           .family = Family::pitch,
                                           .summary = "sway: playback rate swinging with a slow wave",
                                           .tableBytes = 560,
                                           .controls = {&depth, &waveform, &frequency},
                                           .length = OutputLength::readPositions,
                                           .countOutput = &resample::countReadPositions<configureFrom>,
                                           .testSettings = "1=30 2=0 3=40",
                                           .benchPeer = "ffmpeg vibrato=f=0.5"};

struct Wobbler : ResampleEngine {
    static constexpr const char* sourcePath = "src\\Sway";
    // Unlike unison and turntable, this operator gives its own loop lines instead of
    // kResampleOperatorLines.
    static constexpr LoopLines lines{.noFormat = 127,
                                     .arrays = {139, 140, 141, 142},
                                     .noSource = 178,
                                     .noOutputBlock = 160,
                                     .refused = 192,
                                     .reallocFailed = 196,
                                     .tailRefused = 209,
                                     .tailReallocFailed = 213,
                                     .finalRefused = 225};

    // Forwards the raw values, so processing and the length count use one configuration path.
    static Setup configure(Channel& c, const ControlSettings& settings) { return configureFrom(c, settings.values); }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Wobbler>, kDeclaration)
