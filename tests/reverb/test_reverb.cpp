// Hall, overtone and automaton.
#include <gmock/gmock.h>

#include <optional>

#include "effects/reverb/hall_network.h"
#include "effects/reverb/multi_delay_configs.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

std::vector<uint32_t> lineLengths(const MultiDelayChannel& c) {
    return std::vector<uint32_t>(c.lineLengths, c.lineLengths + c.lineCount);
}

HallChannel configuredHall(uint32_t rate, uint32_t room, int32_t intensity) {
    HallChannel c{};
    c.clip.sampleRate = rate;
    c.clip.totalSamples = 1000;
    EXPECT_EQ(hall::configure(c, room, intensity), Setup::ok);
    return c;
}

std::vector<StereoFrame> render(const std::string& name, MemoryClip& source, const Settings& settings = {}) {
    auto module = loadOperator(name);
    applySettings(*module, settings);
    RunResult run = runClip(*module, source);
    module->resetControls();
    EXPECT_TRUE(run.ok()) << name;
    return run.output;
}

} // namespace

TEST(Reverb, FailuresSilenceAndClipEnd) {
    struct Case {
        const char* name;
        const char* path;
    };
    for (Case c : {Case{"Hall", "src\\Hall"}, Case{"overtone", "src\\overtone"}, Case{"automaton", "src\\automaton"}}) {
        expectFrameLoopFailures(c.name, c.path, {121, {133, 134, 135, 136}, 140, 151, 153});
        expectSilenceStaysSilent(c.name);
        expectNothingWrittenPastClipEnd(c.name);
    }
}

TEST(Reverb, ChoicesBeyondTheirTablesFailPrepare) {
    struct Case {
        const char* name;
        int slot;
        std::optional<int32_t> value; // none: the first index past the choice's entries
        const char* path;
    };
    for (Case c : {Case{"Hall", 1, {}, "src\\Hall"}, Case{"overtone", 2, {}, "src\\overtone"},
                   Case{"overtone", 3, {}, "src\\overtone"}, Case{"automaton", 2, -5, "src\\automaton"}}) {
        auto module = loadOperator(c.name);
        module->setControl(c.slot, c.value ? *c.value : pastLastChoice(*module, c.slot));
        auto source = constantClip(44100, 1000, 5);
        RunResult run = runClip(*module, source);
        module->resetControls();
        EXPECT_EQ(run.prepare, -1) << c.name;
        EXPECT_THAT(run.logs, ElementsAre(failure(306, c.path))) << c.name;
    }
}

// The wet amount rises in proportion to the intensity and the output gain in
// proportion to its square, from each room type's values at intensity 0; the
// wet amount never exceeds 1, so the dry part never turns over. The large
// hall's ends as worked values: 0.6 and 3 at 0, 0.95 and 8 at 100.
TEST(Hall, WetAmountAndOutputGainByIntensity) {
    for (uint32_t room = 0; room < hall::kRoomTypes; ++room) {
        SCOPED_TRACE(::testing::Message() << "room type " << room);
        HallChannel none = configuredHall(44100, room, 0), full = configuredHall(44100, room, 100);
        EXPECT_GT(none.wetBase, 0.0);
        EXPECT_LE(full.wetBase, 1.0);
        for (int32_t intensity : {25, 50, 80}) {
            const double k = intensity / 100.0;
            HallChannel c = configuredHall(44100, room, intensity);
            EXPECT_NEAR(c.wetBase, none.wetBase + k * (full.wetBase - none.wetBase), 1e-15) << intensity;
            EXPECT_NEAR(c.outputGain, none.outputGain + k * k * (full.outputGain - none.outputGain), 1e-14)
                << intensity;
            hall::free(c);
        }
        if (room == 0) {
            EXPECT_DOUBLE_EQ(none.wetBase, 0.6);
            EXPECT_DOUBLE_EQ(none.outputGain, 3.0);
            EXPECT_DOUBLE_EQ(full.wetBase, 0.95);
            EXPECT_DOUBLE_EQ(full.outputGain, 8.0);
        }
        hall::free(none);
        hall::free(full);
    }
}

// Comb i of n lies (comb range)^((i + 1) / n) above the comb minimum, less
// than a sample off once truncated: the offsets grow geometrically and the
// last comb is as long as the maximum.
TEST(Hall, CombLengthsGrowGeometricallyToTheMaximum) {
    for (uint32_t rate : {44100u, 8000u}) {
        for (uint32_t room = 0; room < hall::kRoomTypes; ++room) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, room type " + std::to_string(room));
            HallChannel c = configuredHall(rate, room, 50);
            ASSERT_EQ(hall::allocate(c), Setup::ok);
            EXPECT_DOUBLE_EQ(c.combRange, c.combMaximum - c.combMinimum);
            for (uint32_t i = 0; i < c.combCount; ++i) {
                const double above = crmath::pow(c.combRange, (i + 1.0) / c.combCount);
                EXPECT_NEAR(c.combLengths[i], c.combMinimum + above, 1.0) << "comb " << i;
                if (i > 0) {
                    EXPECT_GE(c.combLengths[i], c.combLengths[i - 1]) << "comb " << i;
                }
            }
            EXPECT_NEAR(c.combLengths[c.combCount - 1], c.combMaximum, 1.0);
            hall::free(c);
        }
    }
}

TEST(Hall, AllpassLengths) {
    struct Case {
        uint32_t rate, room;
        std::array<uint32_t, 4> lengths;
    };
    for (Case k : {Case{44100, 1, {225, 341, 439, 556}}, Case{48000, 1, {244, 371, 477, 605}},
                   Case{48000, 0, {428, 649, 836, 1059}}}) {
        HallChannel c = configuredHall(k.rate, k.room, 50);
        ASSERT_EQ(hall::allocate(c), Setup::ok);
        EXPECT_THAT(c.allpassLengths, ElementsAreArray(k.lengths));
        EXPECT_DOUBLE_EQ(c.allpassB[0], 1 - 0.72 * 0.72);
        hall::free(c);
    }
}

TEST(Hall, RoomShapes) {
    // Room type 5: tap gains rise from 0.2 to 1.0; 3: a square law; 6: no damping.
    HallChannel rising = configuredHall(44100, 5, 50);
    ASSERT_EQ(hall::allocate(rising), Setup::ok);
    hall::reset(rising);
    EXPECT_EQ(rising.tapCount, 10u);
    EXPECT_DOUBLE_EQ(rising.tapGains[0], 0.2);
    EXPECT_DOUBLE_EQ(rising.tapGains[9], 1.0);
    for (uint32_t j = 1; j < 10; ++j) EXPECT_GT(rising.tapGains[j], rising.tapGains[j - 1]);
    EXPECT_NEAR(rising.combLengths[9], rising.combMaximum, 1.0); // the last comb is as long as the maximum
    hall::free(rising);

    HallChannel square = configuredHall(44100, 3, 50);
    ASSERT_EQ(hall::allocate(square), Setup::ok);
    hall::reset(square);
    EXPECT_DOUBLE_EQ(square.tapGains[0], 1.0);
    EXPECT_DOUBLE_EQ(square.tapGains[13], 0.25);
    const double middle = square.tapGains[7];
    EXPECT_GT(middle, 1.0 - 0.75 * 0.5); // above the straight line between the ends
    hall::free(square);

    HallChannel bright = configuredHall(44100, 6, 50);
    ASSERT_EQ(hall::allocate(bright), Setup::ok);
    for (uint32_t i = 0; i < bright.combCount; ++i) EXPECT_EQ(bright.combDamping[i], 0.0);
    hall::free(bright);
    HallChannel damped = configuredHall(44100, 0, 50);
    ASSERT_EQ(hall::allocate(damped), Setup::ok);
    EXPECT_NEAR(damped.combDamping[0], 0.5 * 0.05, 1e-15);
    EXPECT_NEAR(damped.combDamping[24], 0.5 * 0.05 + 0.4 * 0.05 * 24 / 25, 1e-15);
    hall::free(damped);
}

TEST(Hall, WorkedImpulse) {
    // Large hall at intensity 50: wet = 0.6 + 0.35 × 0.5 = 0.775, output gain
    // 3 + 5 × 0.5² = 4.25. An impulse of 10000 comes out at once as the dry
    // part, (10000 × (1 − 0.775)) × 4.25 = 9562.4…, and nothing else is heard
    // until the first tap, 10 ms × a variation of 0.90 to 1.10: between 396.9
    // and 485.1 samples later, whatever the random draws.
    std::vector<int16_t> impulse(1000, 0);
    impulse[0] = 10000;
    for (uint32_t seed : {1u, 77u, 4242u}) {
        fxSrand(seed);
        auto source = monoClip(44100, impulse);
        const auto out = leftOf(render("Hall", source));
        EXPECT_EQ(out[0], 9562) << seed;
        const auto next = std::find_if(out.begin() + 1, out.end(), [](int16_t s) { return s != 0; }) - out.begin();
        EXPECT_GE(next, 397) << seed;
        EXPECT_LE(next, 486) << seed;
    }
}

TEST(Hall, MonoBecomesStereoAndLoudInputSaturates) {
    auto noise = noiseClip(44100, 30000, 5);
    auto mono = monoClip(44100, leftOf(noise.frames()));
    fxSrand(11);
    auto out = render("Hall", mono);
    EXPECT_NE(leftOf(out), rightOf(out));
    auto loud = constantClip(44100, 30000, 30000);
    auto saturated = render("Hall", loud, {{"room type", 6}, {"intensity", 100}});
    EXPECT_EQ(saturated[29999].left, 32767);
    // Left draws four factors before the right: seeding four draws further
    // gives the left channel the right one's network.
    fxSrand(ProcessRandom::after(11, 4));
    EXPECT_EQ(leftOf(render("Hall", mono)), rightOf(out));
}

TEST(Overtone, LineLengthsAndGain) {
    struct Case {
        uint32_t rate, root, chord;
        std::vector<uint32_t> lengths;
    };
    for (const Case& k : {Case{44100, 12, 1, {84, 66, 56}}, Case{44100, 0, 0, {168, 141, 112}},
                          Case{44100, 35, 4, {22, 44, 11}}, Case{48000, 12, 1, {91, 72, 61}}}) {
        MultiDelayChannel c{};
        c.clip.sampleRate = k.rate;
        ASSERT_TRUE(configureOvertone(c, 90, k.root, k.chord));
        EXPECT_EQ(lineLengths(c), k.lengths);
    }
    for (uint32_t root = 0; root < 36; ++root) {
        for (uint32_t chord = 0; chord < 5; ++chord) {
            MultiDelayChannel c{};
            c.clip.sampleRate = 44100;
            ASSERT_TRUE(configureOvertone(c, 90, root, chord));
            for (uint32_t length : lineLengths(c)) EXPECT_GE(length, 11u) << root << " " << chord;
        }
    }
    for (auto [resonance, gain] : {std::pair{70, 0.941192}, {90, 4.251528}, {99, 7.531841}}) {
        MultiDelayChannel c{};
        c.clip.sampleRate = 44100;
        configureOvertone(c, resonance, 12, 1);
        EXPECT_NEAR(c.outputGain, gain, 1e-6);
        EXPECT_EQ(c.dryGain, 0.0);
    }
}

TEST(Overtone, RingsWithoutTheDrySignal) {
    std::vector<int16_t> impulse(2000, 0);
    impulse[0] = 10000;
    auto source = monoClip(44100, impulse);
    auto out = leftOf(render("overtone", source));
    EXPECT_EQ(out[0], 0); // no dry signal
    EXPECT_EQ(out[55], 0);
    EXPECT_NE(out[56], 0); // the shortest line (G5) rings first
    // A constant input settles each line a little below the input, where
    // truncation holds it: trunc(0.9 × 991 + 0.1 × 1000) = 991; the output is
    // 4.251528 × 3 × 991.
    auto constant = constantClip(44100, 20000, 1000);
    auto settled = render("overtone", constant);
    EXPECT_EQ(settled[19999].left, 12639);
    auto loud = constantClip(44100, 20000, 30000);
    EXPECT_EQ(render("overtone", loud, {{"resonance", 99}})[19999].left, 32767);
}

TEST(Automaton, LinesAndFirstEcho) {
    struct Case {
        int32_t ms;
        std::vector<uint32_t> lengths;
    };
    for (const Case& k :
         {Case{10, {441, 498, 563, 636, 719, 812, 918, 1037}}, Case{1, {44, 49, 56, 63, 71, 81, 91, 103}}}) {
        MultiDelayChannel c{};
        c.clip.sampleRate = 44100;
        ASSERT_TRUE(configureAutomaton(c, 90, k.ms));
        EXPECT_EQ(lineLengths(c), k.lengths);
    }
    MultiDelayChannel longest{};
    longest.clip.sampleRate = 44100;
    ASSERT_TRUE(configureAutomaton(longest, 99, 40));
    EXPECT_EQ(longest.lineLengths[7], 4149u);
    EXPECT_NEAR(longest.outputGain, 18.44, 1e-9);

    std::vector<int16_t> impulse(3000, 0);
    impulse[0] = 10000;
    auto source = monoClip(44100, impulse);
    auto out = leftOf(render("automaton", source));
    for (size_t i = 0; i < 441; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_NE(out[441], 0);
    auto loud = constantClip(44100, 20000, 30000);
    EXPECT_EQ(render("automaton", loud, {{"feedback", 99}})[19999].left, 32767);
}

// The network runs its stages a block at a time, as long as no tap reads a
// value written within the block; a block of one sample is the network one
// sample at a time. Both must give the same output and leave the same
// state, at rates where the taps lie hundreds of samples back and where they
// lie only a few (or exactly one line) back.
TEST(Hall, BlocksGiveTheSampleAtATimeResult) {
    struct Case {
        uint32_t rate, room;
    };
    const std::vector<int16_t> input = busySignal(6000);
    for (Case test : {Case{44100, 0}, Case{22050, 4}, Case{800, 2}, Case{100, 5}, Case{30, 1}}) {
        auto run = [&](bool blocks) {
            fxSrand(test.rate);
            HallChannel c{};
            c.clip.sampleRate = test.rate;
            c.clip.totalSamples = static_cast<uint32_t>(input.size()) - 10; // the last samples lie past the clip
            EXPECT_EQ(hall::configure(c, test.room, 70), Setup::ok);
            EXPECT_EQ(hall::allocate(c), Setup::ok);
            hall::reset(c);
            auto out = runInPieces(input, 1000, [&](int16_t* in, int16_t* out, uint32_t count) {
                c.input = in;
                c.output = out;
                if (blocks) {
                    hall::process(c, count);
                } else {
                    for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i)
                        hall::processBlock(c, i, 1);
                }
            });
            for (uint32_t n = 0; n < c.combCount; ++n)
                for (uint32_t i = 0; i < c.combLengths[n]; ++i) out.push_back(toInt32(c.combBuffers[n][i]));
            hall::free(c);
            return out;
        };
        EXPECT_EQ(run(true), run(false)) << test.rate;
    }
}
