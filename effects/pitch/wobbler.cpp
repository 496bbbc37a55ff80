// wobbler: sway. The playback speed drifts periodically above and below
// normal, like a warped record; pitch and timing drift with it.
#include "frame/operator.h"
#include "resample_configs.h"

namespace {

const uint32_t kWaveforms[] = {1, 2, 3, 4, 0};

SliderControl depth = slider(1501, 1, 50, 10);
ChoiceControl waveform = choice(1503, kWaveforms, 1);
SliderControl frequency = displaySlider(1504, catalogueDisplay<1504>, 1, 100, 10);

struct Wobbler : ResampleEngine {
    static constexpr const char* sourcePath = "src\\Sway";
    static constexpr LoopLines lines{.noFormat = 127, .arrays = {139, 140, 141, 142}, .noSource = 178,
                                     .noOutputBlock = 160, .refused = 192, .reallocFailed = 196,
                                     .tailRefused = 209, .tailReallocFailed = 213, .finalRefused = 225};

    static Setup configure(Channel& c) {
        return resample::configureWobbler(c, depth.value, waveform.value, frequency.value);
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Wobbler>, "wobbler", 560, 0, &depth, &waveform, &frequency, nullptr)
