// Hall: room reverberation with seven room types and one intensity slider.
#include "frame/operator.h"
#include "hall_network.h"

namespace {

const uint32_t kRoomTypes[] = {33, 32, 36, 34, 38, 37, 35, 0};

ChoiceControl roomType = choice(2501, kRoomTypes, 0);
SliderControl intensity = slider(2502, 0, 100, 50);

struct Hall {
    using Channel = HallChannel;
    static constexpr const char* sourcePath = "src\\Hall";
    static constexpr LoopLines lines{.noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140,
                                     .noOutputBlock = 151, .refused = 153};

    static Setup configure(Channel& c) { return hall::configure(c, roomType.value, intensity.value); }
    static constexpr std::tuple setup{&configure, &hall::allocate, &hall::reset};
    static constexpr std::tuple steps{&hall::process};
    static void release(Channel& c) { hall::free(c); }
};

} // namespace

FX_OPERATOR(FrameLoop<Hall>, "Hall", 2480, 0, &roomType, &intensity, nullptr, nullptr)
