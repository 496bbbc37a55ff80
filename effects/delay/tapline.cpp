// tapline: a repeating echo. One delayed copy of each channel, fed back into
// its own line and mixed with the dry sound.
#include "delay_line.h"
#include "frame/operator.h"

namespace {

constexpr Slider mix = slider(901, "Mix", "%", 0, 100, 50);
constexpr Slider feedback = slider(903, "Feedback", "%", 5, 95, 70);
constexpr Slider delayTime = slider(905, "Delay", "ms", 50, 1000, 150);

constexpr OperatorDeclaration kDeclaration{.name = "tapline",
                                           .family = Family::delay,
                                           .summary = "feedback delay",
                                           .tableBytes = 1200,
                                           .controls = {&mix, &feedback, &delayTime},
                                           .pluginId = 6115,
                                           .pluginClass = PluginClass::delay,
                                           .testSettings = "1=70 2=40 3=333",
                                           .benchPeer = "sox echo 0.8 0.9 150 0.7",
                                           .pluginPeer = "cmt.so fbdelay_1s 0=0.15 4=0.7"};

struct Tapline : DelayLineEngine {
    static constexpr bool runsWide = true; // a held delay runs its reads, mix and writes as one block loop
    static constexpr const char* sourcePath = "src\\Delay";
    static constexpr LoopLines lines = kFrameLoopLines;

    static void configure(Channel& c, const ControlSettings& settings) {
        c.outputGain = 1.25;
        c.readerOrder = 2.0;
        c.readerKind = READ_LINEAR;
        c.mode = 0;
        c.mixMinimum = settings[mix] / 100.0;
        c.feedbackMinimum = settings[feedback] / 100.0;
        c.delayMinimum = c.delayMaximum = static_cast<double>(c.clip.sampleRate) * settings[delayTime] / 1000;
        constantCurves(c);
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Tapline>, kDeclaration)
