// roomtone: a reverberant, echoing tail from eight coupled delay lines on the
// multi-delay engine, dry signal kept at full level.
#include "frame/operator.h"
#include "multi_delay_configs.h"

namespace {

// The first line's tap gain is the value / 500 (50 gives 0.1); each later line's is 0.75 times the
// one before.
constexpr Slider tapLevel = slider(2701, "Tap level", "%", 5, 100, 50);
// At 60 the first line gets feedback and diffusion 0.6 and input gain 0.4; each later line's
// feedback is 0.8 times the one before.
constexpr Slider feedback = slider(2703, "Feedback", "%", 5, 95, 60);
// The first line's length is rate · ms / 1000 (200 ms is 8820 samples at 44100 Hz); the later
// lines grow by the fixed ratios.
constexpr Slider baseDelay = slider(2705, "Base delay", "ms", 50, 1000, 200);

constexpr OperatorDeclaration kDeclaration{.name = "roomtone",
                                           .family = Family::reverb,
                                           .summary = "multi-delay reverb: eight coupled echo lines above a base delay",
                                           .tableBytes = 2960,
                                           .controls = {&tapLevel, &feedback, &baseDelay},
                                           .pluginId = 6111,
                                           .pluginClass = PluginClass::reverb,
                                           .testSettings = "1=30 2=75 3=120",
                                           .benchPeer =
                                               "sox echos 0.8 0.7 200 0.5 298 0.4 378 0.32 397 0.26 472 0.2 571 0.16",
                                           .pluginPeer = "gverb_1216.so gverb"};

// Configure, allocate and reset must run in this order: lengths first, then rings, then read
// positions.
struct Roomtone : MultiDelayEngine {
    static constexpr const char* sourcePath = "src\\roomtone";
    static constexpr LoopLines lines = kFrameLoopLines;

    // A line too long for the ring buffer fails the setup as badControl.
    static Setup configure(Channel& c, const ControlSettings& settings) {
        return configureRoomtone(c, settings[tapLevel], settings[feedback], settings[baseDelay]) ? Setup::ok
                                                                                                 : Setup::badControl;
    }
    static constexpr std::tuple setup{&configure, &multi_delay::allocate, &multi_delay::reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Roomtone>, kDeclaration)
