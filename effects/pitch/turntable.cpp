// turntable: record-speed conversion. A 78 rpm disc played at 33 or 45 is
// replayed faster by the ratio of the speeds, so pitch and tempo come right
// and the clip gets shorter.
#include "frame/operator.h"
#include "resample_configs.h"

namespace {

constexpr ChoiceList kConversions{{{21, "78 to 33 rpm"}, {22, "78 to 45 rpm"}}};
constexpr Choice conversion = choice(1601, "Conversion", kConversions, 0);

Setup configureFrom(ResampleChannel& c, const ControlValues& v) {
    return resample::configureTurntable(c, static_cast<uint32_t>(v[0]));
}

constexpr OperatorDeclaration kDeclaration{.name = "turntable",
                                           .family = Family::pitch,
                                           .summary = "record-speed conversion from 78 rpm",
                                           .tableBytes = 560,
                                           .controls = {&conversion},
                                           .length = OutputLength::readPositions,
                                           .countOutput = &resample::countReadPositions<configureFrom>,
                                           .testSettings = "1=1",
                                           .benchPeer = "sox speed 2.3636"};

struct Turntable : ResampleEngine {
    static constexpr const char* sourcePath = "src\\Phonoconvert";
    static constexpr LoopLines lines = kResampleOperatorLines;

    static Setup configure(Channel& c, const ControlSettings& settings) { return configureFrom(c, settings.values); }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Turntable>, kDeclaration)
