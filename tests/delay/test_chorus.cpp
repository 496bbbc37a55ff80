// Four-voice engine: ensemble and sweeper.
#include <gmock/gmock.h>

#include "effects/delay/chorus.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;

namespace {

int drawAt(uint32_t seed, int index) { return ProcessRandom{ProcessRandom::after(seed, index)}.draw(); }

RunResult renderSeeded(const std::string& name, MemoryClip& source, uint32_t seed, const Settings& settings = {}) {
    auto module = loadOperator(name);
    applySettings(*module, settings);
    fxSrand(seed);
    RunResult run = runClip(*module, source);
    module->resetControls();
    EXPECT_TRUE(run.ok()) << name;
    return run;
}

} // namespace

TEST(Chorus, FailuresSilenceAndClipEnd) {
    for (auto [name, path] : {std::pair{"ensemble", "src\\Chorus"}, {"sweeper", "src\\Phaser"}}) {
        expectFrameLoopFailures(name, path, {121, {133, 134, 135, 136}, 140, 148, 150});
        expectSilenceStaysSilent(name);
        expectNothingWrittenPastClipEnd(name);
    }
}

TEST(Chorus, SampleBySampleCallsFillEachBlockOnce) {
    // At 1 Hz a video frame holds a sample or none: the voices' windows stay
    // from call to call, one block of each wave per 256 samples.
    constexpr uint32_t kSamples = 16 * kCurveBlock;
    ChorusChannel c{};
    c.clip = ChannelHeader{1, kSamples, 0};
    c.mixCurve = zeroCurve(kSamples, 1);
    c.readerOrder = 2.0;
    c.readerKind = READ_LINEAR;
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(ChorusEngine::setVoice(c, k, 0.25, 0.75, 0.3 + 0.1 * k, kZeroPhase));
    ASSERT_EQ(ChorusEngine::allocate(c), Setup::ok);
    ChorusEngine::reset(c);
    std::vector<int16_t> input(kSamples, 1000), output(kSamples);
    const uint64_t before = windowRefills();
    for (uint32_t i = 0; i < kSamples; ++i) {
        c.input = &input[i];
        c.output = &output[i];
        ChorusEngine::process(c, 1);
    }
    EXPECT_EQ(windowRefills() - before, 4u * kSamples / kCurveBlock);
    ChorusEngine::release(c);
}

TEST(Chorus, LeftChannelDrawsBeforeTheRight) {
    // Seeding with the state two (ensemble) or three (sweeper) draws further
    // gives the left channel the factors the right one had.
    auto noise = noiseClip(44100, 20000, 9);
    auto source = monoClip(44100, leftOf(noise.frames()));
    for (auto [name, draws] : {std::pair{"ensemble", 2}, {"sweeper", 3}}) {
        RunResult first = renderSeeded(name, source, 1234);
        RunResult shifted = renderSeeded(name, source, ProcessRandom::after(1234, draws));
        EXPECT_NE(leftOf(first.output), rightOf(first.output)) << name; // a mono source comes out wider
        EXPECT_EQ(leftOf(shifted.output), rightOf(first.output)) << name;
    }
}

TEST(Ensemble, DepthZeroIsTheInputTimesOneAndAHalf) {
    // Every voice reads the current input: (x (1 − m) + 4x · 0.25 · m) × 1.5.
    // For mix 30 that is not exactly x × 1.5 in double arithmetic: −16378
    // gives −24566.999999999996, truncated to −24566.
    struct Case {
        int32_t mix;
        int16_t in, out;
    };
    for (Case c : {Case{0, 1000, 1500}, Case{50, 1000, 1500}, Case{100, -1001, -1501}, Case{30, -16378, -24566},
                   Case{50, 30000, 32767}, Case{0, -30000, -32768}}) {
        auto source = monoClip(44100, std::vector<int16_t>(100, c.in));
        RunResult run = renderSeeded("ensemble", source, 5, {{"mix", c.mix}, {"depth", 0}});
        EXPECT_EQ(run.output[50].left, c.out) << c.mix << " " << c.in;
    }
}

TEST(Ensemble, DeepestDelayFitsTheRing) {
    // Depth 100 with the smallest divisor (90): 22 × 100 / 90 ms at 48000 Hz.
    ChorusChannel c{};
    c.clip.sampleRate = 48000;
    c.readerOrder = 2.0;
    ASSERT_TRUE(ChorusEngine::setVoice(c, 0, 0, (100 / 90.0 * 22) * 48000 / 1000, 1.0, "0.0 \xB0"));
    ASSERT_EQ(ChorusEngine::allocate(c), Setup::ok);
    EXPECT_EQ(c.ring.samples(), 2048u);
    ChorusEngine::release(c);
}

TEST(Sweeper, MixAndDepthExtremes) {
    auto source = noiseClip(44100, 8000, 4);
    const auto input = leftOf(source.frames());
    RunResult dry = renderSeeded("sweeper", source, 3, {{"mix", 0}});
    EXPECT_EQ(leftOf(dry.output), input); // gain 1 + 0²

    // Depth 0: one copy delayed by the centre c = 24 + (second draw mod 4) ms.
    std::vector<int16_t> impulse(8000, 0);
    impulse[0] = 10000;
    auto click = monoClip(44100, impulse);
    RunResult wet = renderSeeded("sweeper", click, 3, {{"mix", 100}, {"depth", 0}});
    const double delay = (drawAt(3, 1) % 4 + 24) * 44100 / 1000.0;
    const auto whole = static_cast<size_t>(delay);
    const double f = delay - whole;
    const auto left = leftOf(wet.output);
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(left[whole], toInt32(10000 * (1 - f) * 2));
    EXPECT_EQ(left[whole + 1], toInt32(10000 * f * 2));
    int nonzero = 0;
    for (int16_t s : left) nonzero += s != 0;
    EXPECT_LE(nonzero, 2);
}

TEST(Sweeper, ANegativeVoiceDelayReadsInsideTheRing) {
    // Find a seed whose left channel puts voice 4's minimum below zero at
    // depth 100: c − 4 l h < 0.
    uint32_t seed = 0;
    for (;; ++seed) {
        const double h = 100.0 / (drawAt(seed, 0) % 20 + 90.0);
        const double c = drawAt(seed, 1) % 4 + 24;
        const double l = (drawAt(seed, 2) % 10) / 10.0 + 6.0;
        if (c - 4 * l * h < 0) break;
    }
    auto source = noiseClip(44100, 44100, 2);
    RunResult run = renderSeeded("sweeper", source, seed, {{"depth", 100}, {"speed", 100}});
    EXPECT_EQ(run.output.size(), 44100u); // and no read outside the ring under the sanitizers
}

// The engine writes a block of input and then reads each voice over it when
// every delay of the block allows; otherwise one write and four reads per
// sample. Against the sample-at-a-time reading, with voices that stay well
// inside the ring, cross below one sample, go negative, and reach the far
// end of the ring where the block's writes would meet the oldest reads.
TEST(Chorus, BlocksOfVoicesGiveTheSampleAtATimeResult) {
    struct Voices {
        double minimum[4], maximum[4];
        double hertz;
    };
    const Voices cases[] = {{{2, 3, 40, 100}, {20, 30, 90, 300}, 3.0},
                            {{0, 0.2, 1, 2}, {5, 3, 1, 50}, 7.0},
                            {{-3, 1, 1, 1}, {4, 2, 2, 600}, 11.0},
                            {{500, 700, 900, 1000}, {1500, 1600, 1700, 1790}, 1.0}};
    const std::vector<int16_t> input = busySignal(4000);
    for (const Voices& test : cases) {
        auto run = [&](bool engine) {
            ChorusChannel c{};
            c.clip.sampleRate = 8000;
            c.clip.totalSamples = static_cast<uint32_t>(input.size()) - 7;
            c.readerOrder = 2.0;
            c.readerKind = READ_LINEAR;
            c.mixMinimum = 0.6;
            c.mixCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
            c.outputGain = 1.5;
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(
                    ChorusEngine::setVoice(c, k, test.minimum[k], test.maximum[k], test.hertz + k, "10.0 \xB0"));
            EXPECT_EQ(ChorusEngine::allocate(c), Setup::ok);
            ChorusEngine::reset(c);
            auto out = runInPieces(input, 1000, [&](int16_t* in, int16_t* out, uint32_t count) {
                c.input = in;
                c.output = out;
                if (engine) {
                    ChorusEngine::process(c, count);
                    return;
                }
                for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
                    const double x = c.input[i];
                    double voices[4];
                    c.ring.start[c.writeIndex] = c.input[i];
                    for (int k = 0; k < 4; ++k) {
                        const double delay = c.voices[k].minimum +
                                             c.voices[k].range * evaluateCurve(c.voiceCurves[k], c.clip.position, 0);
                        voices[k] = readBehind(c.ring, c.reader, 2, c.writeIndex, delay);
                    }
                    const double sum = ((voices[0] + voices[1]) + voices[2]) + voices[3];
                    c.output[i] = saturate16((x * (1 - 0.6) + sum * 0.25 * 0.6) * 1.5);
                    c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
                }
            });
            ChorusEngine::release(c);
            return out;
        };
        EXPECT_EQ(run(true), run(false)) << test.minimum[0] << " " << test.maximum[3];
    }
}
