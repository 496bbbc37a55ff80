// roomtone: a reverberant, echoing tail from eight coupled delay lines on the
// multi-delay engine, dry signal kept at full level.
#include "frame/operator.h"
#include "multi_delay_configs.h"

namespace {

SliderControl tapLevel = slider(2701, 5, 100, 50);
SliderControl feedback = slider(2703, 5, 95, 60);
SliderControl baseDelay = slider(2705, 50, 1000, 200);

struct Roomtone : MultiDelayEngine {
    static constexpr const char* sourcePath = "src\\roomtone";
    static constexpr LoopLines lines{.noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140,
                                     .noOutputBlock = 151, .refused = 153};

    static Setup configure(Channel& c) {
        return configureRoomtone(c, tapLevel.value, feedback.value, baseDelay.value) ? Setup::ok : Setup::badControl;
    }
    static constexpr std::tuple setup{&configure, &multi_delay::allocate, &multi_delay::reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Roomtone>, "roomtone", 2960, 0, &tapLevel, &feedback, &baseDelay, nullptr)
