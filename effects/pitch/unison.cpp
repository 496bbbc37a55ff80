// unison: detune. Replays the clip at another speed; pitch and length change
// together.
#include "frame/operator.h"
#include "resample_configs.h"

namespace {

// Rate percentage from 50 to 200, default 75; it reaches the resampler as the raw percentage in
// v[0].
constexpr Slider rate = slider(1401, "Rate", "%", 50, 200, 75);

// Used both by configure and, through countReadPositions, for the announced output length, so the
// counted length and the processed stream come from the same setup.
Setup configureFrom(ResampleChannel& c, const ControlValues& v) { return resample::configureUnison(c, v[0]); }

// The output length is counted from read positions rather than taken from the clip.
constexpr OperatorDeclaration kDeclaration{.name = "unison",
                                           .family = Family::pitch,
                                           .summary = "detune: plays back faster or slower, changing the length",
                                           .tableBytes = 560,
                                           .controls = {&rate},
                                           .length = OutputLength::readPositions,
                                           .countOutput = &resample::countReadPositions<configureFrom>,
                                           .testSettings = "1=120",
                                           .benchPeer = "sox speed 0.75"};

struct Unison : ResampleEngine {
    static constexpr const char* sourcePath = "src\\Detune";
    static constexpr LoopLines lines = kResampleOperatorLines;

    // Forwards only the raw control values, the same input countReadPositions gives configureFrom.
    static Setup configure(Channel& c, const ControlSettings& settings) { return configureFrom(c, settings.values); }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Unison>, kDeclaration)
