// Filters and tone colour: handset, wireless, resonator, threeway, vintage.
#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

#include "curves/curve.h"
#include "curves/notation.h"
#include "frame/runtime.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;

namespace {

size_t firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    return i;
}

} // namespace

TEST(Filter, FailuresAndClipEnd) {
    struct Case {
        const char* name;
        const char* path;
    };
    for (Case c :
         {Case{"handset", "src\\Telephony"}, Case{"wireless", "src\\Radio"}, Case{"resonator", "src\\resonator"},
          Case{"threeway", "src\\threeway"}, Case{"vintage", "src\\Retro"}}) {
        expectFrameLoopFailures(c.name, c.path, {121, {133, 134, 135, 136}, 140, 151, 153});
        expectNothingWrittenPastClipEnd(c.name);
    }
    expectSilenceStaysSilent("resonator");
    expectSilenceStaysSilent("threeway");
}

TEST(Filter, ChoicesBeyondTheirTablesFailPrepare) {
    for (auto [name, slot, path] :
         {std::tuple{"handset", 1, "src\\Telephony"}, {"wireless", 1, "src\\Radio"}, {"vintage", 2, "src\\Retro"}}) {
        auto module = loadOperator(name);
        module->setControl(slot, pastLastChoice(*module, slot));
        auto source = constantClip(44100, 1000, 5);
        RunResult run = runClip(*module, source);
        module->resetControls();
        EXPECT_EQ(run.prepare, -1) << name;
        EXPECT_THAT(run.logs, ElementsAre(failure(306, path))) << name;
    }
}

TEST(BandPass, ImpulseDelayClicksAndRepeatability) {
    std::vector<int16_t> silence(4000, 0), impulse(4000, 0);
    impulse[100] = 20000;
    for (auto [name, delay] : {std::pair{"handset", 2u}, {"wireless", 1u}}) {
        const auto quiet = renderLeft(name, silence);
        const auto clicked = renderLeft(name, impulse);
        EXPECT_EQ(firstDifference(quiet, clicked), 100 + delay) << name; // each pass adds a sample
        EXPECT_NE(quiet, silence) << name;                               // the clicks come through
        EXPECT_EQ(renderLeft(name, silence), quiet) << name;             // reseeded in every prepare
    }
    // Near full scale, character 0 (gain 25 per pass) saturates instead of wrapping.
    const auto loud = renderLeft("handset", sine(20000, 2300, 30000));
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 32767);
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), -32768);
    std::vector<int16_t> square(20000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 25) % 2 == 0 ? 32767 : -32768; // 882 Hz
    // One pass cannot reach full scale: with character 0 the coefficients all
    // share a sign and sum to 0.0992, so a full-scale square peaks at 32504.
    const auto radio = renderLeft("wireless", square);
    EXPECT_EQ(*std::max_element(radio.begin(), radio.end()), 32504);
}

TEST(Resonator, ModesAndCutoff) {
    const auto input = sine(20000, 300, 10000);
    EXPECT_EQ(renderLeft("resonator", input, {{"mix", 0}}), input); // mix 0 passes the input
    // A constant settles through the low-pass (and the notch) to itself as
    // closely as double arithmetic gets: the state stops just below 10000,
    // so truncation gives 9999. High- and band-pass settle to 0.
    const std::vector<int16_t> constant(20000, 10000);
    EXPECT_EQ(renderLeft("resonator", constant, {{"mix", 100}, {"mode", 0}})[19999], 9999);
    EXPECT_EQ(renderLeft("resonator", constant, {{"mix", 100}, {"mode", 1}})[19999], 0);
    EXPECT_EQ(renderLeft("resonator", constant, {{"mix", 100}, {"mode", 2}})[19999], 0);
    EXPECT_EQ(renderLeft("resonator", constant, {{"mix", 100}, {"mode", 3}})[19999], 9999);
    // At 8000 Hz every cutoff from 64 up is f = 1.0.
    const auto noise = leftOf(noiseClip(8000, 5000).frames());
    EXPECT_EQ(renderLeft("resonator", noise, {{"cutoff", 64}}, 8000),
              renderLeft("resonator", noise, {{"cutoff", 141}}, 8000));
    // Below 64 the square over half the rate sets f: the first low-pass
    // sample of a constant 10000 at mix 80 is 0.2 x + 0.8 f² x.
    const std::vector<int16_t> step(100, 10000);
    EXPECT_EQ(renderLeft("resonator", step, {{"cutoff", 63}}, 8000)[0], 9876);  // f = 3969 / 4000
    EXPECT_EQ(renderLeft("resonator", step, {{"cutoff", 64}}, 8000)[0], 10000); // f = 1
    // A mode outside the four runs no step: silence.
    EXPECT_EQ(renderLeft("resonator", input, {{"mode", 7}}), std::vector<int16_t>(20000, 0));
    auto module = loadOperator("resonator");
    EXPECT_EQ(module->displayText(3, 141), "19881 Hz");
    EXPECT_EQ(module->displayText(3, 50), " 2500 Hz");
    // A full-scale step through the high-pass is twice full scale: saturated.
    std::vector<int16_t> square(20000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 200) % 2 == 0 ? 32767 : -32768;
    const auto edges = renderLeft("resonator", square, {{"mix", 100}, {"mode", 1}});
    EXPECT_EQ(*std::max_element(edges.begin(), edges.end()), 32767);
    EXPECT_EQ(*std::min_element(edges.begin(), edges.end()), -32768);
}

TEST(Threeway, GainsAndSettling) {
    struct Case {
        int db;
        double gain;
    };
    for (Case c : {Case{-40, 0.00984313}, Case{-6, 0.5}, Case{0, 1.0}, Case{6, 2.0}, Case{20, 10.0793684}})
        EXPECT_EQ(decibelsThroughNotation(c.db, LevelUnit::factor), c.gain) << c.db;
    // All gains 0 dB: a constant settles to itself as closely as double
    // arithmetic gets, just below 10000 (truncated: 9999).
    const std::vector<int16_t> constant(40000, 10000);
    EXPECT_EQ(renderLeft("threeway", constant)[39999], 9999);
    EXPECT_EQ(renderLeft("threeway", constant, {{"low", -40}})[39999], 98); // 10000 × 0.00984313
    const auto loud = renderLeft("threeway", sine(20000, 1000, 20000), {{"middle", 20}});
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 32767);
    // The crossovers are fixed coefficients: the same samples filter the same
    // at any rate, so in hertz the bands move with the rate.
    const auto tone = sine(20000, 3000, 10000);
    EXPECT_EQ(renderLeft("threeway", tone, {{"high", -40}}, 44100),
              renderLeft("threeway", tone, {{"high", -40}}, 48000));
}

TEST(Vintage, HissAndCrackle) {
    const auto input = sine(50000, 440, 8000);
    EXPECT_EQ(renderLeft("vintage", input, {{"hiss", 0}, {"crackle", 0}}), input);
    const auto worn = renderLeft("vintage", input);
    EXPECT_NE(worn, input);
    EXPECT_EQ(renderLeft("vintage", input), worn); // reseeded in every prepare

    // Without hiss, silence inside a burst becomes 0 or -32768, never 32767.
    const std::vector<int16_t> silence(100000, 0);
    const auto quiet = renderLeft("vintage", silence, {{"hiss", 0}, {"crackle", 100}});
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 32767), 0);
    EXPECT_GT(std::count(quiet.begin(), quiet.end(), -32768), 0);

    // Densest crackle on a steady 1000: bursts of 1..7 samples of 0 or 32767,
    // the first after sample 250, later ones more than 250 samples after the
    // previous burst ends.
    const std::vector<int16_t> steady(100000, 1000);
    const auto bursts = renderLeft("vintage", steady, {{"hiss", 0}, {"crackle", 100}});
    std::vector<std::pair<size_t, size_t>> runs; // start and length of each burst
    for (size_t i = 0; i < bursts.size(); ++i) {
        if (bursts[i] == 1000) continue;
        EXPECT_TRUE(bursts[i] == 0 || bursts[i] == 32767);
        size_t j = i;
        while (j < bursts.size() && bursts[j] != 1000) ++j;
        runs.push_back({i, j - i});
        i = j;
    }
    ASSERT_GT(runs.size(), 5u);
    EXPECT_GT(runs[0].first, 250u);
    for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_LE(runs[k].second, 7u);
        if (k > 0) {
            EXPECT_GT(runs[k].first - (runs[k - 1].first + runs[k - 1].second), 250u);
        }
    }
}

// vintage against its plain statement: each sample draws its hiss, asks the
// crackle curve for the gap and may start or continue a burst, the channels
// a video frame at a time (left first) from the one generator. The module
// takes blocks without bursts or new crackle values a block at a time; the
// settings give dense bursts, no hiss, every swell and none.
TEST(Vintage, BlocksAreThePlainLoop) {
    struct Channel {
        Curve swell, crackle;
        uint32_t gap = 0, burst = 0;
        int32_t previousNoise = 0;
    };
    auto plain = [](const std::vector<int16_t>& input, int hiss, int swell, int crackle) {
        const auto total = static_cast<uint32_t>(input.size());
        const char* const swells[4] = {nullptr, "0.2 Hz", "0.5 Hz", "1.0 Hz"};
        const uint32_t shortest = crackle > 0 ? 250u * (101 - crackle) : total;
        const uint32_t longest = crackle > 0 ? 2000u * (101 - crackle) : total;
        Channel channels[2];
        for (Channel& c : channels) {
            c.swell = zeroCurve(total, 44100);
            if (swell != 0) {
                EXPECT_TRUE(makeWaveCurve(c.swell, total, 44100, WAVE_SIN, swells[swell]));
            }
            EXPECT_TRUE(makeWaveCurve(c.crackle, total, 44100, WAVE_RND, "10 Hz"));
        }
        processSrand(0);
        for (Channel& c : channels) setupCurve(c.swell), setupCurve(c.crackle);
        std::vector<int16_t> left(total);
        for (uint32_t first = 0; first < total; first += 1764)
            for (int k = 0; k < 2; ++k)
                for (uint32_t p = first; p < std::min(total, first + 1764); ++p) {
                    Channel& c = channels[k];
                    int64_t x = input[p];
                    const int32_t m = toInt32(
                        (hiss / 100.0 + (hiss / 200.0 - hiss / 100.0) * evaluateCurve(c.swell, p, total)) * 8192);
                    int32_t r = 0;
                    if (m != 0) {
                        r = (m >> 1) - processRand() % m;
                        x += (int64_t{c.previousNoise} + r) >> 1;
                    }
                    c.previousNoise = r;
                    if (c.burst == 0) {
                        const double gap =
                            std::trunc((longest - shortest) * evaluateCurve(c.crackle, p, total) + shortest);
                        if (c.gap > gap) c.burst = static_cast<uint32_t>(processRand()) & 7;
                    }
                    if (c.burst != 0) {
                        x = (processRand() & 1) != 0 ? 0 : x > 0 ? 32767 : -32768;
                        if (--c.burst == 0) c.gap = 0;
                    }
                    if (k == 0) left[p] = limit16(x);
                    c.gap += 1;
                }
        for (Channel& c : channels) releaseMemory(c.swell.parameters), releaseMemory(c.crackle.parameters);
        return left;
    };
    const auto input = sine(1764 * 40, 440, 12000);
    for (const auto& [hiss, swell, crackle] :
         {std::tuple{40, 1, 50}, {75, 3, 100}, {0, 0, 100}, {10, 2, 0}, {1, 0, 97}}) {
        const auto expected = plain(input, hiss, swell, crackle);
        const auto rendered = renderLeft("vintage", input, {{"hiss", hiss}, {"swell", swell}, {"crackle", crackle}});
        EXPECT_EQ(firstDifference(rendered, expected), input.size()) << hiss << " " << swell << " " << crackle;
    }
}

// After a sound the filters' states decay through silence; once far below
// anything an output sample can show they are set to zero instead of being
// computed in subnormal numbers. No output sample may change: against the
// filters computed plainly, over sound and silences short and long, for every mode and for stable, marginal and
// unstable cutoffs.
TEST(Filter, SettlingAfterSoundChangesNoSample) {
    // Sound, a short silence (states still audible-sized when the sound
    // returns), sound, a silence in which threeway's high filter settles
    // while its low one still rings, sound, ten seconds of silence, sound.
    std::vector<int16_t> input;
    for (const int samples : {8000, -800, 4000, -3000, 4000, -80000, 8000}) {
        const auto part = samples < 0 ? std::vector<int16_t>(-samples, 0) : busySignal(samples);
        input.insert(input.end(), part.begin(), part.end());
    }
    auto svf = [&](int mode, int32_t cutoff, int32_t mix) {
        const auto square = static_cast<int32_t>(static_cast<uint32_t>(cutoff) * static_cast<uint32_t>(cutoff));
        const double f = std::min(1.0, square / static_cast<double>(8000 / 2)), q = 1.0, m = mix / 100.0, gain = 1.0;
        double low = 0, band = 0, high = 0;
        std::vector<int16_t> out;
        for (const int16_t sample : input) {
            const double x = sample;
            high = x - q * band - low;
            band = f * high + band;
            low = f * band + low;
            const double y = mode == 0 ? low : mode == 1 ? high : mode == 2 ? band : high + low;
            out.push_back(
                saturate16(mode == 3 ? m * gain * y + (1 - m) * gain * x : (1 - m) * gain * x + m * gain * y));
        }
        return out;
    };
    for (int mode = 0; mode < 4; ++mode)
        for (int32_t cutoff : {3, 20, 40, 63, 64, 141, 50000, 65536})
            EXPECT_EQ(renderLeft("resonator", input, {{"mode", mode}, {"cutoff", cutoff}, {"mix", 80}}, 8000),
                      svf(mode, cutoff, 80))
                << "mode " << mode << " cutoff " << cutoff;

    auto equaliser = [&](int32_t lowDb, int32_t middleDb, int32_t highDb) {
        const double gL = decibelsThroughNotation(lowDb, LevelUnit::factor),
                     gM = decibelsThroughNotation(middleDb, LevelUnit::factor),
                     gH = decibelsThroughNotation(highDb, LevelUnit::factor);
        double lowL = 0, bandL = 0, lowH = 0, bandH = 0;
        std::vector<int16_t> out;
        for (const int16_t sample : input) {
            const double x = sample;
            const double highL = x - bandL - lowL, highH = x - bandH - lowH;
            bandL = 0.025 * highL + bandL;
            lowL = 0.025 * bandL + lowL;
            bandH = 0.4 * highH + bandH;
            lowH = 0.4 * bandH + lowH;
            const double middle = ((highL - highH) + (lowH - lowL)) * 0.5;
            out.push_back(saturate16((middle * gM + gL * lowL + gH * highH) * 1.0));
        }
        return out;
    };
    for (const auto& [low, middle, high] : {std::tuple{0, 0, 0}, {20, -40, 20}, {-40, 20, -40}, {20, 20, 20}})
        EXPECT_EQ(renderLeft("threeway", input, {{"low", low}, {"middle", middle}, {"high", high}}, 8000),
                  equaliser(low, middle, high))
            << low << " " << middle << " " << high;
}
