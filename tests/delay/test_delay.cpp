// Delay-line engine and echo: tapline, jetsweep, mainsnotch, reflector.
#include <gmock/gmock.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "effects/delay/delay_line.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;

namespace {

std::vector<int16_t> impulse(size_t n, int16_t value = 10000) {
    std::vector<int16_t> v(n, 0);
    v[0] = value;
    return v;
}

int16_t peakOf(const std::vector<int16_t>& v, size_t from, size_t to) {
    int peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(v[i])));
    return static_cast<int16_t>(peak);
}

} // namespace

TEST(Delay, FailuresSilenceAndClipEnd) {
    struct Case {
        const char* name;
        const char* path;
        LoopFailureLines lines;
    };
    const Case cases[] = {
        {"tapline", "src\\Delay", {121, {133, 134, 135, 136}, 140, 151, 153}},
        {"jetsweep", "src\\Flanger", {121, {133, 134, 135, 136}, 140, 151, 153}},
        {"mainsnotch", "src\\Dehummer", {121, {133, 134, 135, 136}, 140, 151, 153}},
        {"reflector", "src\\Echo", {121, {133, 134, 135, 136}, 140, 148, 150}},
    };
    for (const Case& c : cases) {
        expectFrameLoopFailures(c.name, c.path, c.lines);
        expectSilenceStaysSilent(c.name);
        expectNothingWrittenPastClipEnd(c.name);
    }
}

TEST(Delay, ControlValuesThatWouldOverrunAreRefused) {
    struct Case {
        const char* name;
        int slot;
        std::optional<int32_t> value; // none: the first index past the choice's entries
        const char* path;
    };
    for (Case c : {Case{"tapline", 3, 2000000000, "src\\Delay"}, Case{"jetsweep", 3, 2000000000, "src\\Flanger"},
                   Case{"mainsnotch", 1, {}, "src\\Dehummer"}, Case{"reflector", 4, -1, "src\\Echo"},
                   Case{"reflector", 3, 2000000000, "src\\Echo"}}) {
        auto module = loadOperator(c.name);
        module->setControl(c.slot, c.value ? *c.value : pastLastChoice(*module, c.slot));
        auto source = constantClip(44100, 1000, 5);
        RunResult run = runClip(*module, source);
        module->resetControls();
        EXPECT_EQ(run.prepare, -1) << c.name;
        EXPECT_THAT(run.logs, ElementsAre(failure(306, c.path))) << c.name;
    }
    // A negative delay reads ahead of the write index, inside the ring.
    auto ahead = renderLeft("tapline", impulse(20000), {{"delay", -100}});
    EXPECT_EQ(ahead[0], 6250);
}

TEST(DelayLine, RingSizes) {
    DelayLineChannel c{};
    c.delayMinimum = c.delayMaximum = 48000.0 * 1000 / 1000;
    c.readerOrder = 2.0;
    ASSERT_EQ(DelayLineEngine::allocate(c), Setup::ok);
    EXPECT_EQ(c.ringSpan, 48002u);
    EXPECT_EQ(c.ring.samples(), 65536u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ring.start) % c.ring.size, 0u);
    DelayLineEngine::release(c);
    c.delayMinimum = c.delayMaximum = 6615;
    ASSERT_EQ(DelayLineEngine::allocate(c), Setup::ok);
    EXPECT_EQ(c.ring.samples(), 8192u);
    DelayLineEngine::release(c);
}

TEST(Tapline, RepeatsDecayByTheFeedback) {
    auto out = renderLeft("tapline", impulse(30000));
    EXPECT_EQ(out[0], 6250);
    EXPECT_EQ(out[6615], 1875);  // ring 3000 × 0.5 × 1.25
    EXPECT_EQ(out[13230], 1312); // ring 2100: 1312.5 truncated
    EXPECT_EQ(out[19845], 918);  // ring 1470
    for (size_t i = 1; i < 6615; ++i) ASSERT_EQ(out[i], 0) << i;

    const std::vector<int16_t> loud(5000, 30000);
    auto dry = renderLeft("tapline", loud, {{"mix", 0}});
    EXPECT_EQ(dry[10], 32767); // input × 1.25, saturated
    auto wet = renderLeft("tapline", impulse(10000), {{"mix", 100}});
    EXPECT_EQ(wet[0], 0);
    EXPECT_EQ(wet[6615], 3750);
}

TEST(Jetsweep, DepthZeroIsAFixedFourSampleComb) {
    auto out = renderLeft("jetsweep", impulse(100), {{"depth", 0}});
    // 1 − 0.8 is 0.19999999999999996 in double arithmetic, so the ring
    // holds trunc(1999.9999999999995) = 1999, then 1599.
    EXPECT_EQ(out[0], 2819); // 10000 × 0.2 × 1.4096
    EXPECT_EQ(out[4], 2254); // 1999 × 0.8 × 1.4096
    EXPECT_EQ(out[8], 1803); // 1599 × 0.8 × 1.4096
    EXPECT_EQ(out[1], 0);
    const auto input = sine(5000, 440, 20000);
    EXPECT_EQ(renderLeft("jetsweep", input, {{"mix", 0}}), input); // mix 0: gain 1
    // The sweep moves the comb: with depth the output differs from depth 0.
    EXPECT_NE(renderLeft("jetsweep", input), renderLeft("jetsweep", input, {{"depth", 0}}));
}

TEST(Mainsnotch, RemovesTheMainsFrequencyAndItsMultiples) {
    const std::vector<int16_t> constant(882 * 6, 10000);
    auto out = renderLeft("mainsnotch", constant);
    const int16_t expected[] = {10000, 500, 25, 2, 1, 1};
    for (int period = 0; period < 6; ++period)
        for (int i = 0; i < 882; ++i) ASSERT_EQ(out[period * 882 + i], expected[period]) << period << " " << i;

    auto hum = renderLeft("mainsnotch", sine(882 * 5, 50, 20000));
    EXPECT_NEAR(peakOf(hum, 882, 1764), 1000, 3); // 5 %
    EXPECT_NEAR(peakOf(hum, 1764, 2646), 50, 3);  // 0.25 %
    EXPECT_LE(peakOf(hum, 2646, 4410), 3);

    auto between = renderLeft("mainsnotch", sine(44100, 75, 10000));
    EXPECT_NEAR(peakOf(between, 22050, 44100) / 10000.0, 2 / 1.05, 0.01);
    auto sixty = renderLeft("mainsnotch", sine(44100, 60, 10000), {{"mains frequency", 1}});
    EXPECT_LE(peakOf(sixty, 22050, 44100), 3);
    // A fractional period (22050 Hz at 60 Hz: 367.5 samples) reads between samples.
    auto fractional = renderLeft("mainsnotch", std::vector<int16_t>(2000, 10000), {{"mains frequency", 1}}, 22050);
    EXPECT_EQ(fractional[366], 10000);
    EXPECT_EQ(fractional[367], 5250); // half of the line's first value, 9500
    EXPECT_EQ(fractional[368], 500);
}

TEST(Reflector, EchoesStepTowardsTheLastDelay) {
    auto out = renderLeft("reflector", impulse(100000));
    EXPECT_EQ(out[0], 5000);
    EXPECT_EQ(out[33075], 3500);
    EXPECT_EQ(out[66150], 2333);
    EXPECT_EQ(out[99225], 1166);
    int nonzero = 0;
    for (int16_t s : out) nonzero += s != 0;
    EXPECT_EQ(nonzero, 4);

    // First delay 0, one echo, mix 100: 0.7 × x.
    const std::vector<int16_t> level(1000, 10000);
    auto direct = renderLeft("reflector", level, {{"mix", 100}, {"first echo", 0}, {"echoes", 1}});
    EXPECT_EQ(direct[500], 7000);
    // Ten taps of a loud signal saturate the sum before the mix.
    const std::vector<int16_t> loud(20000, 30000);
    auto many = renderLeft("reflector", loud, {{"mix", 100}, {"first echo", 0}, {"last echo", 10}, {"echoes", 10}});
    EXPECT_EQ(many[19999], 32767);
    // 1 ms at 22 050 Hz is 22.05 samples: the echo of an impulse comes back
    // split between samples 22 and 23, 0.95 and 0.05 of 10000 × 0.7 (the
    // fraction left of 22 − 22.05 + the ring length is a little under 0.95).
    auto split = renderLeft("reflector", impulse(2000), {{"mix", 100}, {"first echo", 1}, {"echoes", 1}}, 22050);
    EXPECT_EQ(split[22], 6649);
    EXPECT_EQ(split[23], 350);
    EXPECT_EQ(split[21] | split[24], 0);
    // No echoes at all: the dry part only.
    auto none = renderLeft("reflector", level, {{"echoes", 0}});
    EXPECT_EQ(none[500], 5000);
}

// Runs of samples whose taps lie behind every write of the run are read
// before those writes, as a block; shorter delays one sample at a time.
// Against the sample-at-a-time line, both modes, with delays below the
// shortest run, just above it, long, swept across both, at the ring's far
// end, negative, and with feedback loud enough to wrap the line's samples.
TEST(Delay, BlocksOfReadsGiveTheSampleAtATimeResult) {
    struct Line {
        double minimum, maximum; // the delay, swept by a sine between them
        double feedback;
        int mode;
    };
    const Line cases[] = {{3.5, 3.5, 0.5, 0},   {9.5, 9.5, 0.7, 0}, {300.25, 300.25, -0.6, 1}, {5, 400, 0.9, 0},
                          {1023, 1024, 0.3, 0}, {-4, 20, 0.5, 0},   {12.75, 40, 3.0, 1}};
    const std::vector<int16_t> input = busySignal(4000);
    for (const Line& test : cases) {
        auto run = [&](bool engine) {
            DelayLineChannel c{};
            c.clip.sampleRate = 8000;
            c.clip.totalSamples = static_cast<uint32_t>(input.size()) - 7;
            c.outputGain = 1.25;
            c.readerOrder = 2.0;
            c.readerKind = READ_LINEAR;
            c.mode = static_cast<uint8_t>(test.mode);
            c.mixMinimum = 0.4;
            c.feedbackMinimum = test.feedback;
            DelayLineEngine::constantCurves(c);
            c.delayMinimum = test.minimum;
            c.delayMaximum = test.maximum;
            c.delayRange = test.maximum - test.minimum;
            if (c.delayRange != 0) {
                EXPECT_TRUE(makeWaveCurve(c.delayCurve, c.clip.totalSamples, c.clip.sampleRate, WAVE_SIN, 9.0));
            }
            EXPECT_EQ(DelayLineEngine::allocate(c), Setup::ok);
            DelayLineEngine::reset(c);
            auto out = runInPieces(input, 1000, [&](int16_t* in, int16_t* out, uint32_t count) {
                c.input = in;
                c.output = out;
                if (engine) {
                    test.mode == 0 ? DelayLineEngine::process<0>(c, count) : DelayLineEngine::process<1>(c, count);
                    return;
                }
                for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
                    const double x = c.input[i], m = 0.4, f = test.feedback;
                    const double d = c.delayMinimum + c.delayRange * evaluateCurve(c.delayCurve, c.clip.position, 0);
                    const double s = readBehind(c.ring, c.reader, 2, c.writeIndex, d);
                    const double dry = test.mode == 0 ? x * (1 - m) : x * -m;
                    c.output[i] = saturate16((dry + s * m) * 1.25);
                    c.ring.start[c.writeIndex] = wrapped16(x * (f >= 0 ? 1 - f : 1 + f) + s * f);
                    c.writeIndex = (c.writeIndex + 1) & c.ring.sampleMask();
                }
            });
            DelayLineEngine::release(c);
            return out;
        };
        EXPECT_EQ(run(true), run(false)) << test.minimum << " " << test.maximum;
    }
}
