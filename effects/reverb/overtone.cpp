// overtone: makes a clip ring with a chord. Three feedback combs on the
// multi-delay engine, tuned to a root note and two chord notes; no dry signal.
#include "frame/operator.h"
#include "multi_delay_configs.h"

namespace {

constexpr auto kRootNotes = [] {
    std::array<uint32_t, 37> texts{};
    for (uint32_t i = 0; i < 36; ++i) texts[i] = 50 + i; // C4 .. B6
    return texts;
}();
const uint32_t kChords[] = {41, 42, 43, 44, 45, 0};

SliderControl resonance = slider(2901, 70, 99, 90);
ChoiceControl rootNote = choice(2903, kRootNotes.data(), 12);
ChoiceControl chord = choice(2904, kChords, 1);

struct Overtone : MultiDelayEngine {
    static constexpr const char* sourcePath = "src\\overtone";
    static constexpr LoopLines lines{.noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140,
                                     .noOutputBlock = 151, .refused = 153};

    static Setup configure(Channel& c) {
        return configureOvertone(c, resonance.value, rootNote.value, chord.value) ? Setup::ok : Setup::badControl;
    }
    static constexpr std::tuple setup{&configure, &multi_delay::allocate, &multi_delay::reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Overtone>, "overtone", 2960, 0, &resonance, &rootNote, &chord, nullptr)
