// turntable: record-speed conversion. A 78 rpm disc played at 33 or 45 is
// replayed faster by the ratio of the speeds, so pitch and tempo come right
// and the clip gets shorter.
#include "frame/operator.h"
#include "resample_configs.h"

namespace {

const uint32_t kConversions[] = {21, 22, 0};
ChoiceControl conversion = choice(1601, kConversions, 0);

struct Turntable : ResampleEngine {
    static constexpr const char* sourcePath = "src\\Phonoconvert";
    static constexpr LoopLines lines{.noFormat = 133, .arrays = {145, 146, 147, 148}, .noSource = 184,
                                     .noOutputBlock = 166, .refused = 198, .reallocFailed = 202,
                                     .tailRefused = 215, .tailReallocFailed = 219, .finalRefused = 231};

    static Setup configure(Channel& c) { return resample::configureTurntable(c, conversion.value); }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Turntable>, "turntable", 560, 0, &conversion, nullptr, nullptr, nullptr)
