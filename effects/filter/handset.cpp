// handset: telephone sound. Clicks, then two passes through a short band-pass
// filter with gain; three line characters.
#include "band_pass.h"
#include "frame/operator.h"

namespace {

// A line's position in this list (0, 1 or 2) is the index into kCharacters; configureWith rejects
// any index of 3 or more as a bad control.
constexpr ChoiceList kLines{{{18, "Narrow line"}, {19, "Wide line"}, {20, "Bright line"}}};
constexpr Choice lineCharacter = choice(3701, "Line", kLines, 0);

constexpr OperatorDeclaration kDeclaration{.name = "handset",
                                           .family = Family::filter,
                                           .summary = "telephone sound",
                                           .tableBytes = 1440,
                                           .controls = {&lineCharacter},
                                           .pluginId = 6104,
                                           .pluginClass = PluginClass::simulator,
                                           .testSettings = "1=2",
                                           .benchPeer = "sox sinc 300-3400",
                                           .pluginPeer = "bandpass_iir_1892.so bandpass_iir 0=1000 1=3100 2=2"};

// Band edges 2200–2400, 1500–3500 and 3000–5000 Hz.
constexpr LineCharacter kCharacters[3] = {
    {4400, 4800, 25.0, 960, 63},
    {3000, 7000, 4.5, 192, 511},
    {6000, 10000, 4.0, 192, 1023},
};

// Two rings, so two band-pass passes in series, each scaled by the line's gain; as every pass
// delays by one sample, the output lags the input by two.
struct Handset : BandPassEngine<2> {
    static constexpr const char* sourcePath = "src\\Telephony";
    static constexpr LoopLines lines = kFrameLoopLines;

    // At 44100 Hz the narrow line gives a low edge of 4400 / 44100 ≈ 0.0998.
    static Setup configure(Channel& c, const ControlSettings& settings) {
        return configureWith(c, kCharacters, settings[lineCharacter]);
    }
    // The order matters: configure sets tapCount, which allocate sizes its buffers by, and reset
    // then clears the rings.
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Handset>, kDeclaration)
