// wireless: radio sound. Clicks, then one pass through the band-pass filter
// with gain; two receiver characters.
#include "band_pass.h"
#include "frame/operator.h"

namespace {

// The receiver setting is passed as is to configureWith together with kCharacters, so this list
// and that table both have two entries; the last argument, 0, makes "Distant station" the default.
constexpr ChoiceList kReceivers{{{46, "Distant station"}, {47, "Near station"}}};
constexpr Choice receiver = choice(3501, "Receiver", kReceivers, 0);

// Only the receiver choice is exposed. benchPeer names a sox band-pass (sinc 300-3400) followed by
// overdrive as a comparison command.
constexpr OperatorDeclaration kDeclaration{.name = "wireless",
                                           .family = Family::filter,
                                           .summary = "radio sound",
                                           .tableBytes = 1408,
                                           .controls = {&receiver},
                                           .pluginId = 6118,
                                           .pluginClass = PluginClass::simulator,
                                           .testSettings = "1=1",
                                           .benchPeer = "sox sinc 300-3400 overdrive",
                                           .pluginPeer = "bandpass_iir_1892.so bandpass_iir 0=1000 1=3100 2=2"};

// Band edges 600–800 and 1600–2000 Hz.
constexpr LineCharacter kCharacters[2] = {
    {1200, 1600, 10.0, 960, 63},
    {3200, 4000, 4.0, 192, 511},
};

// Channel, allocate and reset come from the band-pass engine, so configure is the only step
// written here.
struct Wireless : BandPassEngine<1> {
    static constexpr const char* sourcePath = "src\\Radio";
    static constexpr LoopLines lines = kFrameLoopLines;

    static Setup configure(Channel& c, const ControlSettings& settings) {
        // Returns configureWith's Setup unchanged, so a failure there stops setup before allocate
        // runs.
        return configureWith(c, kCharacters, settings[receiver]);
    }
    // The order is configure, allocate, then reset; allocate relies on what configure has already
    // stored in the channel.
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Wireless>, kDeclaration)
