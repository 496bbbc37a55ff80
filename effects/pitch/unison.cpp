// unison: detune. Replays the clip at another speed; pitch and length change
// together.
#include "frame/operator.h"
#include "resample_configs.h"

namespace {

SliderControl rate = slider(1401, 50, 200, 75);

struct Unison : ResampleEngine {
    static constexpr const char* sourcePath = "src\\Detune";
    static constexpr LoopLines lines{.noFormat = 133, .arrays = {145, 146, 147, 148}, .noSource = 184,
                                     .noOutputBlock = 166, .refused = 198, .reallocFailed = 202,
                                     .tailRefused = 215, .tailReallocFailed = 219, .finalRefused = 231};

    static Setup configure(Channel& c) { return resample::configureUnison(c, rate.value); }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Unison>, "unison", 560, 0, &rate, nullptr, nullptr, nullptr)
