// Hall: room reverberation with seven room types and one intensity slider.
#include "frame/operator.h"
#include "hall_network.h"

namespace {

// The order here must match kRoomTable, which has one row per room type in this order; the choice
// index picks the row.
constexpr ChoiceList kRoomTypes{{{33, "Large hall"},
                                 {32, "Medium hall"},
                                 {36, "Small room"},
                                 {34, "Chamber"},
                                 {38, "Stairwell"},
                                 {37, "Canyon"},
                                 {35, "Dense plate"}}};

constexpr Choice roomType = choice(2501, "Room type", kRoomTypes, 0);
// hall::configure uses k = intensity / 100: wet = wetBase + wetPerIntensity × k and gain =
// outputGain + outputGainPerIntensitySquared × k². For Chamber at 80, wet is 0.6 + 0.25 × 0.8 =
// 0.8 and gain is 2 + 1.5 × 0.64 = 2.96.
constexpr Slider intensity = slider(2502, "Intensity", "%", 0, 100, 50);

constexpr OperatorDeclaration kDeclaration{.name = "Hall",
                                           .family = Family::reverb,
                                           .summary = "hall reverb with seven room types",
                                           .tableBytes = 2480,
                                           .controls = {&roomType, &intensity},
                                           .pluginId = 6103,
                                           .pluginClass = PluginClass::reverb,
                                           .testSettings = "1=3 2=80",
                                           .benchPeer = "sox reverb",
                                           .pluginPeer = "tap_reverb.so tap_reverb"};

struct Hall {
    using Channel = HallChannel;
    static constexpr bool runsWide = true;
    static constexpr const char* sourcePath = "src\\Hall";
    static constexpr LoopLines lines = kFrameLoopLines;

    // A room type index of 7 or higher is refused as badControl.
    static Setup configure(Channel& c, const ControlSettings& settings) {
        return hall::configure(c, settings[roomType], settings[intensity]);
    }
    // Order matters: allocate sizes its lines from the delay ranges configure set, and reset
    // places the taps in the buffers allocate made.
    static constexpr std::tuple setup{&configure, &hall::allocate, &hall::reset};
    static constexpr std::tuple steps{&hall::process};
    // hall::free also copes with a channel whose allocation stopped partway.
    static void release(Channel& c) { hall::free(c); }
};

} // namespace

FX_OPERATOR(FrameLoop<Hall>, kDeclaration)
