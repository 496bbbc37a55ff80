// durationfit: time stretch. The clip becomes longer or shorter by a factor
// without changing pitch; the new length is announced to the host.
#include "effects/choice_texts.h"
#include "frame/operator.h"
#include "stretch_configs.h"

namespace {

// The length runs from 50 to 150 percent, with a default of 75; the value is passed on as is to
// configureDurationfit.
constexpr Slider newLength = slider(3801, "New length", "%", 50, 150, 75);
// The grain setting is also passed to configureDurationfit together with the length.
constexpr Choice grain = choice(3803, "Grain", kGrainSizes, 0);

constexpr OperatorDeclaration kDeclaration{.name = "durationfit",
                                           .family = Family::pitch,
                                           .summary = "time stretch without changing pitch",
                                           .tableBytes = 768,
                                           .controls = {&newLength, &grain},
                                           .length = OutputLength::announced,
                                           .testSettings = "1=130 2=1",
                                           .benchPeer = "sox tempo 1.333"};

// Channel, allocate and reset come from StretchEngine; only configure is written here.
struct Durationfit : StretchEngine {
    static constexpr const char* sourcePath = "src\\TimeStretch";
    // Beyond the entries other operators have, this list adds ones for reallocation and for the
    // tail and final stages, which the streaming loop reports separately.
    static constexpr LoopLines lines{.noFormat = 118,
                                     .arrays = {130, 131, 132, 133},
                                     .noSource = 168,
                                     .noOutputBlock = 151,
                                     .refused = 183,
                                     .reallocFailed = 187,
                                     .tailRefused = 201,
                                     .tailReallocFailed = 205,
                                     .finalRefused = 217};

    static Setup configure(Channel& c, const ControlSettings& settings) {
        // Returns the shared configuration's Setup, so a rejected setting stops setup before
        // allocate runs.
        return stretch::configureDurationfit(c, settings[newLength], settings[grain]);
    }
    // configure has to come first because allocate and reset work from what it stores in the
    // channel.
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

// StreamingLoop is used rather than FrameLoop because the output length is not the input length.
FX_OPERATOR(StreamingLoop<Durationfit>, kDeclaration)
