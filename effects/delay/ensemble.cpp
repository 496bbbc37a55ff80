// ensemble: chorus. Four copies of each channel, slightly delayed, their
// delays swept slowly and independently by sines. Each channel draws its
// own depth and rate factors from the process-wide generator (left first),
// which widens a mono source.
#include "chorus.h"
#include "frame/operator.h"

namespace {

constexpr Slider mix = slider(601, "Mix", "%", 0, 100, 50);
constexpr Slider depth = slider(603, "Depth", "%", 0, 100, 50);
constexpr Slider speed = slider(605, "Speed", "%", 0, 100, 50);

constexpr OperatorDeclaration kDeclaration{
    .name = "ensemble",
    .family = Family::delay,
    .summary = "four-voice chorus",
    .tableBytes = 1952,
    .controls = {&mix, &depth, &speed},
    .pluginId = 6102,
    .pluginClass = PluginClass::chorus,
    .testSettings = "1=70 2=80 3=20",
    .benchPeer = "sox chorus 0.7 0.9 55 0.4 0.25 2 -t 60 0.32 0.4 2.3 -t 40 0.3 0.3 1.3 -s 50 0.3 0.2 1.5 -s",
    .pluginPeer = "multivoice_chorus_1201.so multivoiceChorus 0=4"};

// Each voice's delay bounds in milliseconds, before the depth factor scales them, and its rate,
// passed to setVoice as q × rateFactor + rateOffset.
struct VoicePlan {
    double minimumMs, maximumMs; // times the depth factor
    double rateFactor, rateOffset;
    const char* phase;
};
constexpr VoicePlan kVoices[4] = {
    {6, 22, 1.01, 1.01, "0.0 \xB0"},
    {4, 20, 1.14, 1.37, "45.0 \xB0"},
    {2, 18, 1.08, 1.99, "90.0 \xB0"},
    {0, 16, 0.88, 2.59, "135.0 \xB0"},
};

struct Ensemble : ChorusEngine {
    static constexpr const char* sourcePath = "src\\Chorus";
    static constexpr LoopLines lines{
        .noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140, .noOutputBlock = 148, .refused = 150};

    static Setup configure(Channel& c, const ControlSettings& settings) {
        c.outputGain = 1.5;
        c.readerOrder = 2.0;
        c.readerKind = READ_LINEAR;
        c.mixMinimum = settings[mix] / 100.0;
        // A zero curve: the mix stays where the slider puts it for the whole clip.
        c.mixCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        // Each channel makes two draws, depth first, and each divisor lies between 90 and 110. At
        // depth 50 and a divisor of 100, g is 0.5. Because every channel draws again, the left and
        // right channels end up with different factors.
        const double g = settings[depth] / (processRand() % 21 + 90.0);
        const double q = settings[speed] / (processRand() % 21 + 90.0);
        const double rate = c.clip.sampleRate;
        for (int k = 0; k < 4; ++k) {
            const VoicePlan& v = kVoices[k];
            // Milliseconds become samples through rate / 1000. At g 0.5 and 48000 Hz, voice 0
            // spans 3 to 11 ms, which is 144 to 528 samples. With q 0.5 its rate is 0.5 × 1.01 +
            // 1.01 = 1.515. If any voice fails, setup stops with noMemory.
            if (!setVoice(c, k, (g * v.minimumMs) * rate / 1000, (g * v.maximumMs) * rate / 1000,
                          q * v.rateFactor + v.rateOffset, v.phase))
                return Setup::noMemory;
        }
        return Setup::ok;
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Ensemble>, kDeclaration)
