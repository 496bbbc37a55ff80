// mainsnotch: hum removal. The input minus itself one mains period earlier
// (with a little feedback) notches out 0 Hz and every multiple of the mains
// frequency: y = x − v[n − D], v[n] = 0.95 x[n] + 0.05 v[n − D].
#include "delay_line.h"
#include "frame/operator.h"

namespace {

constexpr ChoiceList kMainsFrequencies{{{30, "50 Hz"}, {31, "60 Hz"}}};
constexpr Choice mains = choice(1101, "Mains frequency", kMainsFrequencies, 0);

constexpr OperatorDeclaration kDeclaration{
    .name = "mainsnotch",
    .family = Family::delay,
    .summary = "hum removal at 50 or 60 Hz",
    .tableBytes = 1200,
    .controls = {&mains},
    .pluginId = 6106,
    .pluginClass = PluginClass::filter,
    .testSettings = "1=1",
    .benchPeer = "sox bandreject 50 5q bandreject 100 5q bandreject 150 5q bandreject 200 5q",
    .pluginPeer = "notch_iir_1894.so notch_iir 0=50 1=5 2=4"};

struct Mainsnotch : DelayLineEngine {
    static constexpr const char* sourcePath = "src\\Dehummer";
    static constexpr LoopLines lines = kFrameLoopLines;

    static Setup configure(Channel& c, const ControlSettings& settings) {
        if (settings[mains] > 1) return Setup::badControl;
        c.outputGain = 1.0;
        c.readerOrder = 2.0;
        c.readerKind = READ_LINEAR;
        c.mode = 1;
        c.mixMinimum = -1.0;
        c.feedbackMinimum = 0.05;
        c.delayMinimum = c.delayMaximum = c.clip.sampleRate / (settings[mains] == 0 ? 50.0 : 60.0);
        constantCurves(c);
        return Setup::ok;
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Mainsnotch>, kDeclaration)
