// automaton: robot voice. Eight short, strongly coupled feedback lines on the
// multi-delay engine ring with the input; no dry signal.
#include "frame/operator.h"
#include "multi_delay_configs.h"

namespace {

// Feedback percentage from 80 to 99, default 90.
constexpr Slider feedback = slider(2801, "Feedback", "%", 80, 99, 90);
// Base delay in milliseconds, 1 to 40, default 10.
constexpr Slider baseDelay = slider(2803, "Base delay", "ms", 1, 40, 10);

constexpr OperatorDeclaration kDeclaration{
    .name = "automaton",
    .family = Family::reverb,
    .summary = "robot voice: a short metallic feedback delay",
    .tableBytes = 2960,
    .controls = {&feedback, &baseDelay},
    .pluginId = 6101,
    .pluginClass = PluginClass::delay,
    .testSettings = "1=95 2=25",
    .benchPeer = "ffmpeg afftfilt=real=hypot(re\\,im)*sin(0):imag=hypot(re\\,im)*cos(0):win_size=512:overlap=0.75",
    .pluginPeer = "comb_1190.so comb 1=0.7"};

struct Automaton : MultiDelayEngine {
    static constexpr const char* sourcePath = "src\\automaton";
    static constexpr LoopLines lines = kFrameLoopLines;

    // configureAutomaton reports success as a bool; false becomes badControl, so a refused
    // combination stops setup.
    static Setup configure(Channel& c, const ControlSettings& settings) {
        return configureAutomaton(c, settings[feedback], settings[baseDelay]) ? Setup::ok : Setup::badControl;
    }
    // Allocation and reset come from the multi-delay engine; configure runs first, so they work on
    // the lines it set up.
    static constexpr std::tuple setup{&configure, &multi_delay::allocate, &multi_delay::reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Automaton>, kDeclaration)
