// Level and dynamics: peaklift, levelset, pulsar, silencer, squeezer.
#include <gmock/gmock.h>

#include "effects/level/amplifier.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;

namespace {

// Runs `name` with the given control values over a stereo clip; returns the output.
std::vector<StereoFrame> render(const std::string& name, const std::vector<int16_t>& left,
                                const std::vector<int16_t>& right, const Settings& settings = {},
                                uint32_t rate = 44100) {
    auto module = loadOperator(name);
    applySettings(*module, settings);
    auto source = clip(rate, left, right);
    RunResult run = runClip(*module, source);
    module->resetControls();
    EXPECT_TRUE(run.ok()) << name;
    EXPECT_THAT(run.logs, ::testing::IsEmpty());
    return run.output;
}

std::vector<int16_t> with(size_t n, int16_t fill, std::vector<std::pair<size_t, int16_t>> samples) {
    std::vector<int16_t> v(n, fill);
    for (auto [i, s] : samples) v[i] = s;
    return v;
}

} // namespace

TEST(Level, PulsarShowsItsChoicesAndRate) {
    auto pulsar = loadOperator("pulsar");
    EXPECT_EQ(pulsar->controls()[1].choiceTexts, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(pulsar->displayText(3, 25), "2.5 Hz");
}

TEST(Level, FailurePoints) {
    expectFrameLoopFailures("peaklift", "src\\peaklift", {113, {125, 126, 127, 128}, 156, 171, 174, 141});
    expectFrameLoopFailures("levelset", "src\\levelset", {114, {126, 127, 128, 129}, 157, 172, 175, 142});
    expectFrameLoopFailures("pulsar", "src\\pulsar", {123, {135, 136, 137, 138}, 166, 181, 184});
    expectFrameLoopFailures("silencer", "src\\Noisegate", {111, {123, 124, 125, 126}, 130, 138, 140});
    expectFrameLoopFailures("squeezer", "src\\Dynamic", {121, {133, 134, 135, 136}, 140, 148, 150});
}

TEST(Level, SilenceAndClipEnd) {
    for (const char* name : {"peaklift", "levelset", "pulsar", "silencer", "squeezer"}) {
        expectSilenceStaysSilent(name);
        expectNothingWrittenPastClipEnd(name);
    }
}

TEST(Peaklift, BringsTheLoudestSampleToFullScale) {
    // Loudest 16383 (either sign): gain 2.
    auto a = render("peaklift", with(3000, 0, {{0, 1000}, {2000, -16383}}), with(3000, 0, {}));
    EXPECT_EQ(a[0].left, 2000);
    EXPECT_EQ(a[2000].left, -32766);
    // Left peak 1000, right trough -2000: both get 32766 / 2000 = 16.383.
    auto b = render("peaklift", with(3000, 0, {{5, 1000}}), with(3000, 0, {{7, -2000}, {9, 100}}));
    EXPECT_EQ(b[5].left, 16383);
    EXPECT_EQ(b[9].right, 1638);
    // A clip peaking at -32768 is scaled by 32766 / 32768.
    auto c = render("peaklift", with(3000, 0, {{1, -32768}, {2, 32767}}), with(3000, 0, {}));
    EXPECT_EQ(c[1].left, -32766);
    EXPECT_EQ(c[2].left, 32765);
}

TEST(Levelset, TargetLevels) {
    for (auto [db, level] : {std::pair{-3, 23170}, {-1, 29192}, {-6, 16384}, {-40, 323}})
        EXPECT_EQ(decibelsThroughNotation(db, LevelUnit::sampleLevel), level) << db;
    // Out-of-range levels stay finite and within the notation's buffers.
    EXPECT_EQ(decibelsThroughNotation(-100000, LevelUnit::sampleLevel), 0);
    EXPECT_EQ(decibelsThroughNotation(100000, LevelUnit::sampleLevel), 0); // "inf lv" reads as 0

    auto a = render("levelset", with(3000, 0, {{0, 11585}, {1, -5000}}), with(3000, 0, {}));
    EXPECT_EQ(a[1].left, -10000);
    auto b = render("levelset", with(3000, 0, {{0, 32767}, {1, 1000}}), with(3000, 0, {}), {{"target level", -6}});
    EXPECT_EQ(b[0].left, 16384);
    EXPECT_EQ(b[1].left, 500);
    auto c = render("levelset", with(3000, 0, {{0, -32768}, {1, 32767}}), with(3000, 0, {}), {{"target level", -1}});
    EXPECT_EQ(c[0].left, -29192);
    EXPECT_EQ(c[1].left, 29191);
    // No upper limit on the gain: a clip peaking at 100 gets 231.7.
    auto d = render("levelset", with(3000, 0, {{0, 100}, {1, 50}}), with(3000, 0, {}));
    EXPECT_EQ(d[0].left, 23170);
    EXPECT_EQ(d[1].left, 11585);
}

TEST(Pulsar, SwingsTheGainAroundUnity) {
    const std::vector<int16_t> constant(44100, 10000);
    auto a = render("pulsar", constant, constant);
    EXPECT_EQ(a[0].left, 10606);
    EXPECT_EQ(a[11025].left, 7071);
    EXPECT_EQ(a[33075].left, 14142);
    EXPECT_EQ(a[33075].right, 14142);

    auto flat = render("pulsar", constant, constant, {{"depth", 0}});
    EXPECT_EQ(leftOf(flat), constant);

    const std::vector<int16_t> loud(44100, 30000);
    auto deep = render("pulsar", loud, loud, {{"depth", 20}});
    EXPECT_EQ(deep[33075].left, 32767); // gain 10.0793684 saturates

    auto square = render("pulsar", constant, constant, {{"waveform", 2}});
    EXPECT_EQ(square[100].left, 14142);  // first half: +3 dB
    EXPECT_EQ(square[22100].left, 7071); // second half: -3 dB
    EXPECT_EQ(square[44099].left, 7071);
}

TEST(Silencer, GatesQuietPassages) {
    // A steady 4000 passes unchanged.
    const std::vector<int16_t> steady(10000, 4000);
    EXPECT_EQ(leftOf(render("silencer", steady, steady)), steady);

    // A drop from 4000 to 1000: the envelope decays by 0.95 per sample, and
    // from the first sample below 2048 the fade runs 4409/4410, 4408/4410 ...
    std::vector<int16_t> drop(20000, 4000);
    std::fill(drop.begin() + 1000, drop.end(), 1000);
    auto out = leftOf(render("silencer", drop, drop));
    size_t first = 1000;
    while (out[first] == 1000) ++first;
    EXPECT_GT(first, 1000u);
    EXPECT_LT(first, 1030u);
    for (size_t k = 0; k < 4410; ++k)
        ASSERT_EQ(out[first + k], toInt32(1000.0 * (4409 - static_cast<double>(k)) / 4410)) << k;
    EXPECT_EQ(out[first + 4410], 0);
    EXPECT_EQ(out[19999], 0);

    // A loud sample during the fade reopens the gate; the next drop fades
    // from the top again.
    std::vector<int16_t> burst(drop);
    burst[first + 100] = 8000;
    auto reopened = leftOf(render("silencer", burst, burst));
    EXPECT_EQ(reopened[first + 100], 8000);
    EXPECT_EQ(reopened[first + 101], 1000);
}

TEST(Silencer, FadeTimesThatNeedNoTableOrTooLargeOne) {
    // A fade of less than one sample is immediate silence.
    std::vector<int16_t> quiet(3000, 100);
    auto none = render("silencer", quiet, quiet, {{"fade time", 0}});
    EXPECT_EQ(none[0].left, 0);
    auto negative = render("silencer", quiet, quiet, {{"fade time", -50}});
    EXPECT_EQ(negative[0].left, 0);
    auto module = loadOperator("silencer");
    module->setControl(1, 2000000000);
    auto source = constantClip(44100, 1000, 100);
    RunResult huge = runClip(*module, source);
    EXPECT_EQ(huge.prepare, -1);
    EXPECT_THAT(huge.logs, ElementsAre(failure(306, "src\\Noisegate")));
}

TEST(Squeezer, GainFollowsEachSamplesMagnitude) {
    struct Case {
        int32_t amount;
        int16_t in, out;
    };
    const Case cases[] = {
        {0, 12345, 12345},    {0, -32768, -32768},  {50, 1000, 695},      {50, 16384, 16588},  {50, 32767, 32767},
        {50, -32768, -32768}, {-50, 1000, 2688},    {-50, 16384, 28565},  {-50, 32767, 24151}, {-50, -32768, -24150},
        {100, 16384, 16384},  {-100, 16384, 32767}, {-100, 32767, 13373},
    };
    for (const Case& c : cases) {
        auto out = render("squeezer", {c.in}, {c.in}, {{"amount", c.amount}});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].left, c.out) << c.amount << " " << c.in;
    }
}

// In silence the gate's envelope decays into subnormal numbers; once far
// below any threshold it is set to zero. No output sample may change:
// against the gate computed plainly, over a sound, ten seconds of silence,
// then sounds below the threshold, above it, and stepping down through it.
TEST(Silencer, SettlingAfterSoundChangesNoSample) {
    std::vector<int16_t> input = busySignal(8000);
    input.resize(input.size() + 80000, 0);
    for (int i = 0; i < 8000; ++i) input.push_back(static_cast<int16_t>(i % 2 == 0 ? 40 : -3));
    for (int i = 0; i < 8000; ++i) input.push_back(static_cast<int16_t>(i % 7 * 900 - 2700));
    // Steps from loud to quiet: the envelope falls through the threshold
    // over tens of samples, and the gate closes only when it gets there.
    for (int i = 0; i < 8000; ++i)
        input.push_back(static_cast<int16_t>((i % 200 < 100 ? 1000 : 50) * (i % 2 ? 1 : -1)));
    auto gate = [&](int fadeMs, int db) {
        const auto length = static_cast<uint32_t>(std::max(0.0, std::trunc(8000 * static_cast<double>(fadeMs) / 1000)));
        std::vector<double> table(length + 1, 0.0);
        for (uint32_t i = 1; i <= length; ++i) table[i] = std::exp(std::log(static_cast<double>(i) / length) * 1.0);
        const double threshold = std::pow(std::sqrt(2.0), db / 3.0) * 32768;
        const int32_t start = length > 0 ? static_cast<int32_t>(length - 1) : 0;
        double envelope = 0;
        int32_t index = start;
        bool closing = false;
        std::vector<int16_t> out;
        for (const int16_t sample : input) {
            double x = sample;
            const double magnitude = std::abs(x);
            envelope = magnitude > envelope ? magnitude : magnitude * 0.050000000000000044 + envelope * 0.95;
            if (envelope < threshold) {
                if (!closing) index = start;
                closing = true;
                x = table[index] * x;
                if (index > 0) index -= 1;
            } else {
                closing = false;
            }
            out.push_back(static_cast<int16_t>(toInt32(x)));
        }
        return out;
    };
    for (int db : {-50, -24, -2})
        EXPECT_EQ(renderLeft("silencer", input, {{"fade time", 25}, {"threshold", db}}, 8000), gate(25, db)) << db;
}
