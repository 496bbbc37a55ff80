// The multi-delay engine in-process, and roomtone as a loaded module.
#include <gmock/gmock.h>

#include "effects/reverb/multi_delay_configs.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Configures one channel at `rate` through configureRoomtone and records a failure if it refuses
// the values. The channel is returned either way.
MultiDelayChannel configured(uint32_t rate, int32_t tap, int32_t feedback, int32_t ms) {
    MultiDelayChannel c{};
    c.clip.sampleRate = rate;
    EXPECT_TRUE(configureRoomtone(c, tap, feedback, ms));
    return c;
}

// Allocates the rings and records each ring's sample count. Each ring start must be a multiple of
// that ring's byte size and must not lie before its allocation. The rings are freed before
// returning.
std::vector<uint32_t> ringsOf(MultiDelayChannel& c) {
    EXPECT_EQ(multi_delay::allocate(c), Setup::ok);
    std::vector<uint32_t> rings;
    for (int j = 0; j < c.lineCount; ++j) {
        rings.push_back(c.rings[j].samples());
        const auto base = reinterpret_cast<uintptr_t>(c.rings[j].start);
        EXPECT_EQ(base % c.rings[j].size, 0u) << "ring " << j << " aligned to its byte size";
        EXPECT_GE(base, reinterpret_cast<uintptr_t>(c.rings[j].allocation));
    }
    multi_delay::free(c);
    return rings;
}

} // namespace

TEST(MultiDelay, RoomtoneLineLengthsRingsAndCoefficients) {
    MultiDelayChannel c = configured(44100, 50, 60, 200);
    EXPECT_THAT(std::vector<uint32_t>(c.lineLengths, c.lineLengths + 8),
                ElementsAre(8820, 13141, 16690, 17524, 20854, 25233, 36084, 56652));
    EXPECT_THAT(ringsOf(c), ElementsAre(16384, 16384, 32768, 32768, 32768, 32768, 65536, 65536));
    // Feedback starts at 60 % = 0.6 and each line keeps 0.8 of the one before (0.6 × 0.8 = 0.48).
    // Diffusion equals feedback, and input gain is 1 minus feedback.
    const double feedback[] = {0.6, 0.48, 0.384, 0.3072, 0.24576, 0.196608, 0.1572864, 0.12582912};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(c.feedback[i], feedback[i], 1e-15);
        EXPECT_EQ(c.diffusion[i], c.feedback[i]);
        EXPECT_EQ(c.inputGain[i], 1.0 - c.feedback[i]);
    }
    // Tap gains start at 0.1 and shrink by a factor of 0.75 per line.
    EXPECT_EQ(c.tapGain[0], 0.1);
    EXPECT_NEAR(c.tapGain[7], 0.1 * std::pow(0.75, 7), 1e-15); // 0.013348...

    // 1000 ms at 48000 Hz: the last line of 308310 samples rounds up to a 524288-sample ring.
    MultiDelayChannel largest = configured(48000, 50, 60, 1000);
    EXPECT_EQ(largest.lineLengths[7], 308310u);
    EXPECT_EQ(ringsOf(largest).back(), 524288u);
}

TEST(MultiDelay, ValuesTheEngineCannotRunWithAreRefused) {
    struct Case {
        int32_t tap, feedback, ms;
    };
    // Each case alone must be refused: a delay of −1 ms, a delay of 2000000000 ms, and a feedback
    // of −100 %.
    for (Case bad : {Case{50, 60, -1}, Case{50, 60, 2000000000}, Case{50, -100, 200}}) {
        MultiDelayChannel c{};
        c.clip.sampleRate = 44100;
        EXPECT_FALSE(configureRoomtone(c, bad.tap, bad.feedback, bad.ms)) << bad.ms << " " << bad.feedback;
    }
}

// Every value a slider offers, read from the module's records, gives lines
// the engine can run: each end of each range, the others at their defaults.
TEST(Roomtone, EveryValueItsSlidersOfferRuns) {
    auto module = loadOperator("roomtone");
    for (const host::Control& control : module->controls()) {
        // Each control is set to its minimum and then its maximum while the others keep their
        // defaults. Controls are reset before the expectation, so a failure cannot carry a changed
        // value into the next case.
        for (int32_t value : {control.minimum, control.maximum}) {
            SCOPED_TRACE(control.name + " " + std::to_string(value));
            module->setControl(control.slot, value);
            auto source = noiseClip(8000, 4000);
            RunResult run = runClip(*module, source);
            module->resetControls();
            EXPECT_TRUE(run.ok());
        }
    }
}

TEST(Roomtone, SilenceStaysSilent) {
    auto module = loadOperator("roomtone");
    auto source = constantClip(44100, 44100, 0);
    RunResult run = runClip(*module, source);
    ASSERT_TRUE(run.ok());
    // All 44100 frames, in both channels, must be exactly zero.
    EXPECT_EQ(run.output, std::vector<StereoFrame>(44100, StereoFrame{0, 0}));
}

TEST(Roomtone, AnImpulseReturnsAfterEachLineLength) {
    auto module = loadOperator("roomtone");
    // 60000 samples, so the longest default line (56652 at these settings) returns inside the
    // clip.
    std::vector<int16_t> impulse(60000, 0);
    impulse[0] = 10000;
    auto source = monoClip(44100, impulse);
    RunResult run = runClip(*module, source);
    ASSERT_TRUE(run.ok());
    const auto left = leftOf(run.output);
    // The input is mono, so the two output channels must match sample for sample.
    EXPECT_EQ(left, rightOf(run.output));
    EXPECT_EQ(left[0], 10000); // dry at full level
    // The lines the engine makes of the module's default values (tap level
    // 50 %, feedback 60 %): line 0 holds trunc(0.4 × 10000 / 1.6) = 2500,
    // heard at tap 0.1; line 1 trunc(0.52 × 10000 / 1.48) = 3513 at tap 0.075.
    MultiDelayChannel lines = configured(44100, module->control(1), module->control(2), module->control(3));
    const uint32_t* length = lines.lineLengths;
    EXPECT_EQ(left[length[0]], 250);
    // 3513 × 0.075 = 263.475, which is truncated to 263.
    EXPECT_EQ(left[length[1]], 263);
    // Before the first line returns, only the dry impulse at sample 0 may sound.
    for (size_t i = 1; i < length[0]; ++i) ASSERT_EQ(left[i], 0) << i;
    for (int j = 2; j < lines.lineCount; ++j) EXPECT_GT(left[length[j]], left[length[j] - 1]) << "line " << j;
}

TEST(Roomtone, HighFeedbackSaturatesInsteadOfWrapping) {
    auto module = loadOperator("roomtone");
    // Tap 100, feedback 95 and 50 ms. With a constant 30000 input, the sums go past 32767.
    module->setControl(1, 100);
    module->setControl(2, 95);
    module->setControl(3, 50);
    auto source = constantClip(8000, 16000, 30000);
    RunResult run = runClip(*module, source);
    module->resetControls();
    ASSERT_TRUE(run.ok());
    const auto left = leftOf(run.output);
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), 32767);
    // A sum that wrapped would show up as a negative sample. A minimum at or above the input level
    // shows the output clips at the top instead.
    EXPECT_GE(*std::min_element(left.begin(), left.end()), 30000); // never wrapped negative
}

TEST(Roomtone, SamplesPastTheClipLengthAreNotProcessed) {
    // 35 frames at 25 fps: the clip length is 61739, one short of the samples.
    auto module = loadOperator("roomtone");
    auto source = constantClip(44100, 61740, 1000);
    RunResult run = runClip(*module, source);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.output.size(), 61740u);
    // Index 61738 is the clip's last sample and must carry sound; index 61739 lies past the clip
    // and must stay silent.
    EXPECT_NE(run.output[61738].left, 0);
    EXPECT_EQ(run.output[61739], (StereoFrame{0, 0}));
}

TEST(Roomtone, FailuresLogTheirLinesAndLeakNothing) {
    // In LoopFailureLines order: no format 121, the four arrays 133 to 136, no source 140, no
    // output block 151, refused block 153.
    expectFrameLoopFailures("roomtone", "src\\roomtone", {121, {133, 134, 135, 136}, 140, 151, 153});
    auto module = loadOperator("roomtone");
    for (const Settings& refused : {Settings{{"base delay", -5}}, Settings{{"base delay", 100000000}},
                                    Settings{{"feedback", -100}}}) { // a diffusion of -1
        SCOPED_TRACE(refused[0].first + " " + std::to_string(refused[0].second));
        applySettings(*module, refused);
        auto source = noiseClip(44100, 3000);
        RunResult run = runClip(*module, source);
        module->resetControls();
        // Each refused setting makes prepare return −1 with exactly one failure record, at 306.
        EXPECT_EQ(run.prepare, -1);
        EXPECT_THAT(run.logs, ElementsAre(failure(306, "src\\roomtone")));
    }
}

// Lines at least a block long are run a block at a time, line by line; the
// result must be the sample-at-a-time result, for short lines and long,
// gentle feedback and feedback loud enough to saturate every line.
TEST(MultiDelay, BlocksGiveTheSampleAtATimeResult) {
    struct Case {
        std::vector<double> lengths;
        double feedback;
    };
    // Line lengths from 1 to 4000, some on both sides of 256 and 512. The last case uses a
    // feedback of 3.5.
    const Case cases[] = {{{1, 2, 3}, 0.5},
                          {{7, 300, 301, 1000}, 0.9},
                          {{256, 257, 300, 511, 512, 1024, 3000, 4000}, 0.7},
                          {{300, 700, 900}, 3.5}};
    const std::vector<int16_t> input = busySignal(5000);
    for (const Case& test : cases) {
        // Each call builds and resets a fresh channel, so both paths start from the same state.
        auto run = [&](bool blocks) {
            MultiDelayChannel c{};
            c.clip.sampleRate = 44100;
            // 4990 of the 5000 samples lie inside the clip.
            c.clip.totalSamples = static_cast<uint32_t>(input.size()) - 10; // the last samples lie past the clip
            c.lineCount = static_cast<uint8_t>(test.lengths.size());
            c.outputGain = 0.8;
            c.dryGain = 1.0;
            for (int j = 0; j < c.lineCount; ++j)
                EXPECT_TRUE(multi_delay::setLine(c, j, test.lengths[j], test.feedback, test.feedback / (j + 2),
                                                 1 - test.feedback, 0.3 / (j + 1)));
            EXPECT_EQ(multi_delay::allocate(c), Setup::ok);
            multi_delay::reset(c);
            auto out = runInPieces(input, 1000, [&](int16_t* in, int16_t* out, uint32_t count) {
                c.input = in;
                c.output = out;
                if (blocks) {
                    multi_delay::process(c, count);
                } else {
                    // The reference path clamps each piece to what is left of the clip, so the
                    // last 1000-sample piece processes only 990. It advances the position itself.
                    const uint32_t n = std::min(count, c.clip.totalSamples - c.clip.position);
                    multi_delay::processSamples(c, 0, n);
                    c.clip.position += n;
                }
            });
            // The ring contents are appended, so the delay lines' inner state must match as well
            // as the output.
            for (int j = 0; j < c.lineCount; ++j)
                out.insert(out.end(), c.rings[j].start, c.rings[j].start + c.rings[j].samples());
            multi_delay::free(c);
            return out;
        };
        EXPECT_EQ(run(true), run(false)) << test.lengths.front() << " " << test.feedback;
    }
}
