// jetsweep: flanger. The delay of a fed-back copy sweeps up and down with a
// sine between 2 × depth and 20 × depth hundredths of a millisecond; the
// output gain makes up for the feedback.
#include "delay_line.h"
#include "frame/operator.h"

namespace {

constexpr Slider mix = slider(1001, "Mix", "%", 0, 100, 80);
constexpr Slider feedback = slider(1003, "Feedback", "%", 5, 95, 80);
constexpr Slider depth = slider(1005, "Depth", "%", 0, 100, 50);
constexpr Slider speed = slider(1007, "Speed", "%", 0, 100, 50);

constexpr OperatorDeclaration kDeclaration{.name = "jetsweep",
                                           .family = Family::delay,
                                           .summary = "flanger",
                                           .tableBytes = 1200,
                                           .controls = {&mix, &feedback, &depth, &speed},
                                           .pluginId = 6105,
                                           .pluginClass = PluginClass::flanger,
                                           .testSettings = "1=60 2=50 3=80 4=20",
                                           .benchPeer = "sox flanger",
                                           .pluginPeer = "flanger_1191.so flanger 3=0.8"};

struct Jetsweep : DelayLineEngine {
    static constexpr const char* sourcePath = "src\\Flanger";
    static constexpr LoopLines lines = kFrameLoopLines;

    static Setup configure(Channel& c, const ControlSettings& settings) {
        const double f = settings[feedback] / 100.0, m = settings[mix] / 100.0;
        c.feedbackMinimum = f;
        c.mixMinimum = m;
        // The make-up gain grows with feedback × mix. At the defaults of 0.8 and 0.8, p is 0.64
        // and outputGain is 1.4096. With mix 0 it is exactly 1.
        const double p = f * m;
        c.outputGain = p * p + 1.0;
        // All three curves are made constant first, and the sine below then replaces the delay
        // curve, so this call has to stay ahead of makeWaveCurve.
        constantCurves(c);
        c.readerOrder = 2.0;
        c.mode = 0;
        c.readerKind = READ_LINEAR;
        const double g = settings[depth] / 100.0;
        // At depth 50 and 48000 Hz the delay runs from 48 to 480 samples, a range of 432. Depth 0
        // sets both bounds to 0, so the delay never moves.
        c.delayMaximum = (g * 20) * c.clip.sampleRate / 1000;
        c.delayMinimum = (g * 2) * c.clip.sampleRate / 1000;
        c.delayRange = c.delayMaximum - c.delayMinimum;
        // The sine's argument runs from 0.1 at speed 0 to 5.0 at speed 100, and is 2.55 at 50. The
        // inherited release frees delayCurve's parameters.
        return makeWaveCurve(c.delayCurve, c.clip.totalSamples, c.clip.sampleRate, WAVE_SIN,
                             settings[speed] / 100.0 * 4.9 + 0.1)
                   ? Setup::ok
                   : Setup::noMemory;
    }
    // allocate sizes the ring from the delay bounds, reader order and reader kind that configure
    // has just set, so configure must come first.
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Jetsweep>, kDeclaration)
