// sweeper: phaser. The four voices share one centre delay of 24 to 27 ms and
// one slow sine, swinging around the centre with amplitudes 1 : 2 : 3 : 4.
// Each channel draws its own depth, centre and spread (left first).
#include "chorus.h"
#include "frame/operator.h"

namespace {

constexpr Slider mix = slider(701, "Mix", "%", 0, 100, 75);
constexpr Slider depth = slider(703, "Depth", "%", 0, 100, 50);
constexpr Slider speed = slider(705, "Speed", "%", 0, 100, 50);

constexpr OperatorDeclaration kDeclaration{.name = "sweeper",
                                           .family = Family::delay,
                                           .summary = "four-voice phaser",
                                           .tableBytes = 1952,
                                           .controls = {&mix, &depth, &speed},
                                           .pluginId = 6114,
                                           .pluginClass = PluginClass::phaser,
                                           .testSettings = "1=50 2=90 3=80",
                                           .benchPeer = "sox phaser 0.8 0.74 3 0.4 0.5 -t",
                                           .pluginPeer = "phasers_1217.so lfoPhaser"};

struct Sweeper : ChorusEngine {
    static constexpr bool runsWide = true; // one sine per sample leaves the block reads to gain
    static constexpr const char* sourcePath = "src\\Phaser";
    static constexpr LoopLines lines{
        .noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140, .noOutputBlock = 148, .refused = 150};

    static Setup configure(Channel& c, const ControlSettings& settings) {
        c.readerOrder = 2.0;
        c.readerKind = READ_LINEAR;
        const double m = settings[mix] / 100.0;
        c.mixMinimum = m;
        c.mixCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        // The make-up gain depends on mix alone: at the default of 75 it is 1.5625.
        c.outputGain = m * m + 1;
        // Each channel makes three draws in this order: a depth divisor of 90 to 109, a centre of
        // 24 to 27 ms, and a spread of 6.0 to 6.9.
        const double h = settings[depth] / (processRand() % 20 + 90.0);
        const double centre = processRand() % 4 + 24;
        const double spread = (processRand() % 10) / 10.0 + 6.0;
        // The sweep runs from 0.01 at speed 0 to 0.40 at speed 100. All four voices get this same
        // value and the same phase string.
        const double sweep = settings[speed] / 100.0 * 0.39 + 0.01;
        const double rate = c.clip.sampleRate;
        double spreadSum = 0;
        // spreadSum grows by one spread for each voice, so voice k swings (k + 1) × spread × h
        // around the centre. With h 0.5, centre 24 and spread 6, voice 0 spans 21 to 27 ms and
        // voice 3 spans 12 to 36 ms.
        for (int k = 0; k < 4; ++k) {
            spreadSum += spread;
            // Milliseconds become samples through rate / 1000, so 21 ms at 48000 Hz is 1008
            // samples. If any voice fails, setup ends with noMemory.
            if (!setVoice(c, k, (centre - spreadSum * h) * rate / 1000, (spreadSum * h + centre) * rate / 1000, sweep,
                          "0.0 \xB0"))
                return Setup::noMemory;
        }
        return Setup::ok;
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Sweeper>, kDeclaration)
