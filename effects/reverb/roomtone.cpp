// roomtone: a reverberant, echoing tail from eight coupled delay lines on the
// multi-delay engine, dry signal kept at full level.
#include "frame/operator.h"
#include "roomtone_config.h"

namespace {

SliderControl tapLevel = slider(2701, 5, 100, 50);
SliderControl feedback = slider(2703, 5, 95, 60);
SliderControl baseDelay = slider(2705, 50, 1000, 200);

struct Roomtone {
    using Channel = MultiDelayChannel;
    static constexpr const char* sourcePath = "src\\roomtone";
    static constexpr LoopLines lines{.noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140,
                                     .noOutputBlock = 151, .refused = 153};

    static Setup configure(Channel& c) {
        return configureRoomtone(c, tapLevel.value, feedback.value, baseDelay.value) ? Setup::ok : Setup::badControl;
    }
    static constexpr std::tuple setup{&configure, &multi_delay::allocate, &multi_delay::reset};
    static constexpr std::tuple steps{&multi_delay::process};
    static void release(Channel& c) { multi_delay::free(c); }
};

} // namespace

FX_OPERATOR(FrameLoop<Roomtone>, "roomtone", 2960, 0, &tapLevel, &feedback, &baseDelay, nullptr)
