// overtone: makes a clip ring with a chord. Three feedback combs on the
// multi-delay engine, tuned to a root note and two chord notes; no dry signal.
#include "frame/operator.h"
#include "multi_delay_configs.h"

namespace {

// Root notes C4 .. B6 take the 36 consecutive text numbers 50 .. 85.
constexpr uint32_t kRootNoteCount = 36;
// Each name is the pitch name for i % 12 followed by the octave digit '4' + i / 12, so i = 13
// gives "C#5"; four zero-filled chars hold the longest name plus its terminator.
constexpr auto kRootNoteNames = [] {
    constexpr const char* kPitchNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::array<std::array<char, 4>, kRootNoteCount> names{};
    for (uint32_t i = 0; i < kRootNoteCount; ++i) {
        size_t length = 0;
        for (const char* c = kPitchNames[i % 12]; *c != 0; ++c) names[i][length++] = *c;
        names[i][length] = static_cast<char>('4' + i / 12);
    }
    return names;
}();
// Entry i takes text number 50 + i and points into kRootNoteNames, which lives as long as the
// module.
constexpr ChoiceList kRootNotes{[] {
    std::array<ChoiceText, kRootNoteCount> entries{};
    for (uint32_t i = 0; i < kRootNoteCount; ++i) entries[i] = {50 + i, kRootNoteNames[i].data()};
    return entries;
}()};
constexpr ChoiceList kChords{
    {{41, "Minor"}, {42, "Major"}, {43, "Suspended fourth"}, {44, "Fifth and octave"}, {45, "Octaves"}}};

// configureOvertone turns 70..99 into s = 0.70..0.99: each comb's feedback is s, its input gain 1
// - s, and the output gain 8·s^6.
constexpr Slider resonance = slider(2901, "Resonance", "%", 70, 99, 90);
// Index i plays kNoteHz[i + 12]; the default 12 reads 523.25 Hz, a comb of trunc(44100 / 523.25) =
// 84 samples at 44100 Hz.
constexpr Choice rootNote = choice(2903, "Root note", kRootNotes, 12);
// The entries follow the rows of kChordIntervals: the default 1 ("Major") puts the other two combs
// 4 and 7 semitones above the root.
constexpr Choice chord = choice(2904, "Chord", kChords, 1);

constexpr OperatorDeclaration kDeclaration{.name = "overtone",
                                           .family = Family::reverb,
                                           .summary =
                                               "chord resonator: rings the sound at a root note and two chord notes",
                                           .tableBytes = 2960,
                                           .controls = {&resonance, &rootNote, &chord},
                                           .pluginId = 6107,
                                           .pluginClass = PluginClass::comb,
                                           .testSettings = "1=80 2=5 3=3",
                                           .benchPeer = "sox echos 0.8 0.7 7.6 0.9 6 0.9 5 0.9",
                                           .pluginPeer = "comb_1190.so comb 0=261.6 1=0.9"};

// The setup steps run in order: allocate needs the lengths configure sets, and reset needs the
// allocated rings.
struct Overtone : MultiDelayEngine {
    static constexpr const char* sourcePath = "src\\overtone";
    static constexpr LoopLines lines = kFrameLoopLines;

    // A rejected index or comb length fails the setup as badControl.
    static Setup configure(Channel& c, const ControlSettings& settings) {
        return configureOvertone(c, settings[resonance], settings[rootNote], settings[chord]) ? Setup::ok
                                                                                              : Setup::badControl;
    }
    static constexpr std::tuple setup{&configure, &multi_delay::allocate, &multi_delay::reset};
};

} // namespace

FX_OPERATOR(FrameLoop<Overtone>, kDeclaration)
