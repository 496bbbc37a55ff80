// tempowarp: time change. The clip becomes longer or shorter by a number of
// length steps (two host length steps each, one video frame in the stand-in
// host) without changing pitch; the new length is announced to the host.
#include "effects/choice_texts.h"
#include "frame/operator.h"
#include "stretch_configs.h"

namespace {

constexpr Slider change = slider(3901, "Length change", "frames", -125, 125, 5);
constexpr Choice grain = choice(3903, "Grain", kGrainSizes, 0);

constexpr OperatorDeclaration kDeclaration{.name = "tempowarp",
                                           .family = Family::pitch,
                                           .summary = "time change in steps of video frames",
                                           .tableBytes = 768,
                                           .controls = {&change, &grain},
                                           .length = OutputLength::announced,
                                           .testSettings = "1=-20 2=1",
                                           .benchPeer = "sox tempo 0.99"};

// Without a format the time change logs its own line, in its library's path,
// instead of the loop's.
constexpr int32_t kNoFormatLine = 47;
constexpr const char* kNoFormatPath = "lib-vokt_timechange";

struct Tempowarp : StretchEngine {
    static constexpr const char* sourcePath = "src\\Timechange";
    static constexpr LoopLines lines{.noFormat = 124,
                                     .arrays = {136, 137, 138, 139},
                                     .noSource = 174,
                                     .noOutputBlock = 157,
                                     .refused = 189,
                                     .reallocFailed = 193,
                                     .tailRefused = 207,
                                     .tailReallocFailed = 211,
                                     .finalRefused = 223};

    // Asks the host for the format again: its length step is half a video
    // frame's samples.
    static Setup configure(Channel& c, const ControlSettings& settings, const HostServices& host) {
        const AudioFormat* format = host.getAudioInfo();
        if (format == nullptr) {
            logFailure(host, kNoFormatLine, kNoFormatPath);
            return Setup::alreadyLogged;
        }
        return stretch::configureTempowarp(c, format->lengthStep, settings[change], settings[grain]);
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Tempowarp>, kDeclaration)
