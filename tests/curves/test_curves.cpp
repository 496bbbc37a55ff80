// Curves in-process.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "curves/curve.h"
#include "frame/host_services.h"
#include "frame/runtime.h"

namespace {

// Fills only the kind, the parameters, the length and the rate, leaves every other field zero, and
// runs setupCurve so the curve is ready for evaluateCurve; the defaults make one second at 44100
// Hz.
Curve curveOf(uint16_t kind, void* parameters, uint32_t total = 44100, uint32_t rate = 44100) {
    Curve c{};
    c.kind = kind;
    c.parameters = parameters;
    c.totalSamples = total;
    c.sampleRate = rate;
    setupCurve(c);
    return c;
}

// The record starts zeroed and each strncpy copies at most size − 1 characters, so the last byte
// stays a terminator even when a text is too long and is cut.
WaveParams wave(uint16_t waveform, const char* frequency, const char* phase = "0.0 \xB0") {
    WaveParams w{};
    w.waveform = waveform;
    std::strncpy(w.frequencyText, frequency, sizeof w.frequencyText - 1);
    std::strncpy(w.phaseText, phase, sizeof w.phaseText - 1);
    return w;
}

} // namespace

TEST(Curves, ConstantAndRamps) {
    Curve zero = curveOf(CURVE_ZERO, nullptr);
    EXPECT_EQ(evaluateCurve(zero, 123, 1000), 0.0);
    // The exponent 1.00005 is expected to give exactly 333/1000, the same as 1.0, so an exponent
    // this close to one must take the plain linear path.
    for (double exponent : {1.0, 1.00005}) {
        RampParams r{exponent};
        Curve c = curveOf(CURVE_RAMP, &r);
        EXPECT_EQ(evaluateCurve(c, 333, 1000), 333.0 / 1000.0);
    }
    RampParams square{2.0};
    Curve c = curveOf(CURVE_RAMP, &square);
    // At half the length, exponent 2 gives 0.5² = 0.25; position 0 must give exactly 0.
    EXPECT_DOUBLE_EQ(evaluateCurve(c, 500, 1000), 0.25);
    EXPECT_EQ(evaluateCurve(c, 0, 1000), 0.0);
}

TEST(Curves, PeriodicWaveforms) {
    WaveParams s = wave(WAVE_SIN, " 1.00000 Hz");
    Curve sine = curveOf(CURVE_WAVE, &s);
    // The sine is mapped from −1…1 onto 0…1: at position 0 it is 0.5 + 0.5·sin 0 = 0.5, and a
    // quarter period later (sample 11025 at 1 Hz and 44100 Hz) it is 1.0.
    EXPECT_EQ(evaluateCurve(sine, 0, 44100), 0.5);
    EXPECT_DOUBLE_EQ(evaluateCurve(sine, 11025, 44100), 1.0);

    WaveParams q = wave(WAVE_SQR, " 1.00000 Hz");
    Curve square = curveOf(CURVE_WAVE, &q);
    // The square is 0 for the first half period and 1 for the second; positions 22049 and 22051
    // sit on either side of the midpoint 22050.
    EXPECT_EQ(evaluateCurve(square, 0, 44100), 0.0);
    EXPECT_EQ(evaluateCurve(square, 22049, 44100), 0.0);
    EXPECT_EQ(evaluateCurve(square, 22051, 44100), 1.0);
    EXPECT_EQ(evaluateCurve(square, 44099, 44100), 1.0);

    WaveParams t = wave(WAVE_TRI, "100 sv");
    Curve triangle = curveOf(CURVE_WAVE, &t);
    // The triangle starts at 0 and climbs to 1 at position 50, passing 0.5 at position 25.
    EXPECT_EQ(evaluateCurve(triangle, 0, 1000), 0.0);
    EXPECT_NEAR(evaluateCurve(triangle, 25, 1000), 0.5, 1e-12);
    EXPECT_NEAR(evaluateCurve(triangle, 50, 1000), 1.0, 1e-12);

    // A time period (20 ms at 1000 Hz = 20 samples), and a share of the clip.
    WaveParams w = wave(WAVE_SAW, "20 ms");
    Curve saw = curveOf(CURVE_WAVE, &w, 1000, 1000);
    // A 20-sample period puts position 5 a quarter of the way up the saw, so the value is 0.25.
    EXPECT_NEAR(evaluateCurve(saw, 5, 1000), 0.25, 1e-12);
    WaveParams r = wave(WAVE_SAW, "4 rpts");
    // Four repeats over the curve's 1000 samples make a period of 250, so position 125 is halfway
    // up the saw.
    Curve sawShare = curveOf(CURVE_WAVE, &r, 1000, 1000);
    EXPECT_NEAR(evaluateCurve(sawShare, 125, 1000), 0.5, 1e-12);
}

TEST(Curves, PhaseIsReadToFourDecimals) {
    WaveParams w = wave(WAVE_SIN, " 1.00000 Hz", "45.0 \xB0");
    curveOf(CURVE_WAVE, &w);
    // Setup replaces the phase text with π/4 = 0.785398… rounded to four decimals, and the test
    // compares that value exactly.
    EXPECT_EQ(w.phaseOrValue, 0.7854);
}

// Read through windows, every curve gives evaluateCurve's values: periodic
// waves from blocks (forwards, repeated, backwards, at the top of the
// position range, two waves at the same positions so that their blocks meet
// in the store), random ones by evaluating each call in order. Two threads
// reading at once never get each other's values.
TEST(Curves, WindowsGiveTheEvaluatedValues) {
    // Positions repeat (1, 1), step back (300 then 299, 5000 then 4999), jump far ahead, and reach
    // 4294967040 = 2^32 − 256 and the largest uint32_t.
    const std::vector<uint32_t> positions = {0,   1,    1,    255,  256,        300,        299,      17,
                                             511, 5000, 4999, 1000, 4294967040, 4294967295, 123456789};
    // Each run sets up the curves after the same seed and reads them in turn.
    auto values = [&](std::vector<WaveParams> waves, bool throughWindows) {
        // Both runs reseed with 9 before setup, so the random curves draw the same sequence and
        // the two runs can be compared value for value.
        fxSrand(9);
        std::vector<Curve> curves;
        for (WaveParams& w : waves) curves.push_back(curveOf(CURVE_WAVE, &w));
        // One window per curve is kept across every position, so each window is reused and
        // refilled as the positions jump around.
        std::vector<CurveWindow> windows(waves.size());
        std::vector<double> read;
        // Positions form the outer loop and curves the inner one, so every curve is read at a
        // position before any curve moves on; this interleaving is what makes blocks of different
        // waves meet.
        for (uint32_t p : positions)
            for (size_t k = 0; k < waves.size(); ++k)
                read.push_back(throughWindows ? windowValue(windows[k], curves[k], p, 44100)
                                              : evaluateCurve(curves[k], p, 44100));
        return read;
    };
    auto windowed = [&](const std::vector<WaveParams>& waves) {
        EXPECT_EQ(values(waves, true), values(waves, false)) << "first waveform " << waves[0].waveform;
    };
    // These are two sines differing only in phase, one differing only slightly in frequency, and
    // one each of saw, square and triangle.
    windowed({wave(WAVE_SIN, " 0.70000 Hz"), wave(WAVE_SIN, " 0.70000 Hz", "45.0 \xB0"), wave(WAVE_SIN, " 0.70001 Hz"),
              wave(WAVE_SAW, "3 ms"), wave(WAVE_SQR, "100 sv"), wave(WAVE_TRI, " 2.00000 Hz")});
    windowed({wave(WAVE_RND, "2.5 sv"), wave(WAVE_SRND, "7 sv")});

    auto sweep = [](double hertz) {
        // The twin is a separate curve built from the same text, so the windowed curve c is
        // checked against evaluation of a curve its window never touches.
        WaveParams w = wave(WAVE_SIN, "x"), twin = wave(WAVE_SIN, "x");
        // At width 8 the frequency prints as " 0.25000 Hz" and " 0.50000 Hz", in the same shape as
        // the texts used elsewhere.
        std::snprintf(w.frequencyText, sizeof w.frequencyText, "%8.5f Hz", hertz);
        std::memcpy(twin.frequencyText, w.frequencyText, sizeof w.frequencyText);
        Curve c = curveOf(CURVE_WAVE, &w), t = curveOf(CURVE_WAVE, &twin);
        CurveWindow window;
        int wrong = 0;
        for (uint32_t p = 0; p < 200000; ++p) wrong += windowValue(window, c, p, 44100) != evaluateCurve(t, p, 44100);
        return wrong;
    };
    // Starting at −1 means a sweep that never stores its count fails both checks.
    int wrong[2] = {-1, -1};
    // Both threads sweep different frequencies over the same positions at once; if a window ever
    // picked up the other thread's block, its count would not be 0.
    std::thread other([&] { wrong[1] = sweep(0.5); });
    wrong[0] = sweep(0.25);
    other.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

// Curves that may share their values: the same position-only wave, bit for
// bit; never two random curves, whose values are draws.
TEST(Curves, SameValuesOnlyForTheSameWave) {
    WaveParams a = wave(WAVE_SIN, " 0.70000 Hz"), b = wave(WAVE_SIN, " 0.70000 Hz"),
               shifted = wave(WAVE_SIN, " 0.70000 Hz", "45.0 \xB0"), faster = wave(WAVE_SIN, " 0.70001 Hz"),
               saw = wave(WAVE_SAW, " 0.70000 Hz"), held = wave(WAVE_RND, "7 sv"), heldToo = wave(WAVE_RND, "7 sv");
    const Curve sine = curveOf(CURVE_WAVE, &a), twin = curveOf(CURVE_WAVE, &b);
    EXPECT_TRUE(sameValues(sine, twin));
    // Zero curves of different lengths and rates still share their values.
    const Curve zero = curveOf(CURVE_ZERO, nullptr, 100), otherZero = curveOf(CURVE_ZERO, nullptr, 200, 48000);
    EXPECT_TRUE(sameValues(zero, otherZero));
    // A different phase, a slightly different frequency or a different waveform each rule out
    // sharing with the plain sine.
    for (WaveParams* other : {&shifted, &faster, &saw})
        EXPECT_FALSE(sameValues(sine, curveOf(CURVE_WAVE, other))) << other->frequencyText << other->phaseText;
    EXPECT_FALSE(sameValues(sine, zero));
    // Two random holds built from the same text are still not shared, because each setup takes its
    // own draws.
    EXPECT_FALSE(sameValues(curveOf(CURVE_WAVE, &held), curveOf(CURVE_WAVE, &heldToo)));
}

TEST(Curves, RandomHoldCarriesFractionalPeriods) {
    fxSrand(0);
    WaveParams w = wave(WAVE_RND, "2.5 sv");
    Curve c = curveOf(CURVE_WAVE, &w);
    // Setup stores the current held value in phaseOrValue and the next one in nextValue, each a
    // draw divided by 32767.
    EXPECT_EQ(w.phaseOrValue, 38 / 32767.0); // the first two draws after srand(0)
    EXPECT_EQ(w.nextValue, 7719 / 32767.0);
    // Records the length of each stretch of equal consecutive values over positions 0 to 19.
    std::vector<int> runs;
    double last = evaluateCurve(c, 0, 100);
    int run = 1;
    for (uint32_t p = 1; p < 20; ++p) {
        const double v = evaluateCurve(c, p, 100);
        if (v == last) {
            ++run;
        } else {
            runs.push_back(run);
            run = 1;
            last = v;
        }
    }
    // Holds of 3, 3, 4, 3, 4 positions alternate, so the fractional part of the hold period
    // carries over from one hold to the next instead of being rounded the same way every time.
    EXPECT_THAT(std::vector<int>(runs.begin(), runs.begin() + 5), ::testing::ElementsAre(3, 3, 4, 3, 4));
}

// A loop that holds the generator and a random curve in registers draws the
// same values as sample-by-sample evaluation interleaved with draws, however
// its loops are cut, and leaves the generator and the curve's record where
// that evaluation leaves them.
TEST(Curves, LoopsDrawAsTheSampleBySampleEvaluation) {
    for (const WaveParams& start : {wave(WAVE_RND, "2.5 sv"), wave(WAVE_RND, "40 sv"), wave(WAVE_SRND, "7 sv")}) {
        auto run = [&](bool inLoops, WaveParams& w) {
            // Each run reseeds with 3 and copies start into w, so the looped run and the plain run
            // begin with the same generator state and the same record.
            fxSrand(3);
            w = start;
            Curve c = curveOf(CURVE_WAVE, &w);
            std::vector<double> drawn;
            uint32_t p = 0;
            // These uneven pieces set where each loop ends and a fresh LoopRandom and LoopCurve
            // begin.
            for (const uint32_t piece : {1u, 5u, 17u, 300u, 2u, 1000u}) {
                const uint32_t end = p + piece;
                if (!inLoops) {
                    // The reference follows each value with one processRand draw, the same pattern
                    // as the loop's random.next().
                    for (; p < end; ++p) drawn.insert(drawn.end(), {evaluateCurve(c, p, 2000), 1.0 * processRand()});
                    continue;
                }
                // A fresh pair is built for each piece, so each pair must take up the generator
                // and record state left by the one before it.
                LoopRandom random;
                LoopCurve curve(c);
                for (; p < end; ++p) {
                    const double value = curve.at(p, 2000, random);
                    drawn.insert(drawn.end(), {value, 1.0 * random.next()});
                }
            }
            // One more draw after all the pieces shows whether the loops left the generator
            // exactly where sample-by-sample evaluation leaves it.
            drawn.push_back(processRand());
            return drawn;
        };
        WaveParams plain, looped;
        EXPECT_EQ(run(true, looped), run(false, plain)) << start.frequencyText;
        // Comparing the whole records bytewise also covers phaseOrValue and nextValue, which the
        // loops must leave as plain evaluation does.
        EXPECT_EQ(std::memcmp(&looped, &plain, sizeof plain), 0) << start.frequencyText;
    }
}

TEST(Curves, RandomGlideMovesTowardsTheNextValue) {
    fxSrand(0);
    WaveParams w = wave(WAVE_SRND, "4 sv");
    Curve c = curveOf(CURVE_WAVE, &w);
    const double a = 38 / 32767.0, b = 7719 / 32767.0;
    // The glide is already a quarter of the way from a to b at position 0 and halfway at position
    // 1.
    EXPECT_DOUBLE_EQ(evaluateCurve(c, 0, 100), a + 0.25 * (b - a));
    EXPECT_DOUBLE_EQ(evaluateCurve(c, 1, 100), a + 0.5 * (b - a));
}

TEST(Curves, UnknownSelectionsEvaluateToZero) {
    // Waveform 6 and curve kind 9 are unknown selections; both evaluate to 0.
    WaveParams w = wave(6, " 1.00000 Hz");
    Curve c = curveOf(CURVE_WAVE, &w);
    EXPECT_EQ(evaluateCurve(c, 100, 1000), 0.0);
    Curve unknown = curveOf(9, nullptr);
    EXPECT_EQ(evaluateCurve(unknown, 100, 1000), 0.0);
    // A repeating envelope over a source of zero samples also evaluates to 0.
    SampleSource empty{{nullptr, nullptr}, 0};
    EnvelopeParams repeatEmpty{ENVELOPE_NORMAL, ENVELOPE_REPEAT, 0, 0, &empty, nullptr};
    Curve repeat = curveOf(CURVE_ENVELOPE, &repeatEmpty);
    EXPECT_EQ(evaluateCurve(repeat, 5, 10), 0.0);
}

TEST(Curves, BreakpointsHoldTheLastValueAndSurviveEqualTimes) {
    BreakpointParams b{};
    b.count = 3;
    // The last two breakpoints share time 0.5, so interpolating between them would divide by a
    // zero span.
    const float times[] = {0.0f, 0.5f, 0.5f};
    const float values[] = {0.0f, 1.0f, 0.2f};
    std::memcpy(b.times, times, sizeof times);
    std::memcpy(b.values, values, sizeof values);
    Curve c = curveOf(CURVE_BREAKPOINTS, &b);
    EXPECT_EQ(evaluateCurve(c, 0, 1000), 0.0);
    // Position 250 of 1000 is time 0.25, halfway from (0, 0) to (0.5, 1).
    EXPECT_NEAR(evaluateCurve(c, 250, 1000), 0.5, 1e-7);
    // At the repeated time the later breakpoint's value 0.2 applies, and it is held to the end.
    EXPECT_FLOAT_EQ(static_cast<float>(evaluateCurve(c, 500, 1000)), 0.2f);
    EXPECT_FLOAT_EQ(static_cast<float>(evaluateCurve(c, 999, 1000)), 0.2f);

    BreakpointParams full{};
    full.count = kMaxBreakpoints;
    for (int i = 0; i < kMaxBreakpoints; ++i) {
        // The times i/19 run evenly from 0 up to the table's last slot.
        full.times[i] = i / 19.0f;
        full.values[i] = static_cast<float>(i);
    }
    Curve f = curveOf(CURVE_BREAKPOINTS, &full);
    // Ascending reads that run past the end (1100 of 1000) must stay inside the table and give the
    // last value, 19.
    for (uint32_t p = 0; p <= 1100; p += 50) evaluateCurve(f, p, 1000);
    EXPECT_FLOAT_EQ(static_cast<float>(evaluateCurve(f, 1100, 1000)), 19.0f);
}

TEST(Curves, Envelopes) {
    const int16_t samples[] = {0, 16384, -32768, 8192};
    SampleSource source{{samples, samples}, 4};
    EnvelopeParams normal{ENVELOPE_NORMAL, ENVELOPE_SINGLE, 0, 1, &source, nullptr};
    Curve n = curveOf(CURVE_ENVELOPE, &normal);
    // The fourth initializer is 1, yet the test expects setup to leave channel at 0 for this
    // source.
    EXPECT_EQ(normal.channel, 0);
    // The normal envelope maps a sample s to s/65536 + 0.5, so 16384 gives 0.75.
    EXPECT_EQ(evaluateCurve(n, 1, 8), 0.75);
    EXPECT_EQ(evaluateCurve(n, 9, 8), 0.5); // past the source: none
    EnvelopeParams absolute{ENVELOPE_ABSOLUT, ENVELOPE_REPEAT, 0, 0, &source, nullptr};
    Curve a = curveOf(CURVE_ENVELOPE, &absolute);
    // Repeat wraps position 6 to sample 2 of 4, the −32768, whose magnitude over 32768 is 1.0.
    EXPECT_EQ(evaluateCurve(a, 6, 8), 1.0);
    EnvelopeParams stretch{ENVELOPE_NORMAL, ENVELOPE_STRETCH, 0, 0, &source, nullptr};
    Curve s = curveOf(CURVE_ENVELOPE, &stretch);
    EXPECT_EQ(evaluateCurve(s, 8, 8), 8192 / 65536.0 + 0.5); // the end reads the last sample
    FollowerState follower{};
    EnvelopeParams amp{ENVELOPE_AMP, ENVELOPE_SINGLE, 0, 0, &source, &follower};
    Curve e = curveOf(CURVE_ENVELOPE, &amp);
    // The amplitude follower gives |s|/32768: 16384 gives 0.5 and −32768 gives 1.0.
    EXPECT_EQ(evaluateCurve(e, 1, 8), 0.5);
    EXPECT_EQ(evaluateCurve(e, 2, 8), 1.0);
    // After the peak the follower only decays, keeping 0.9995 of its last level and taking 0.0005
    // of the new sample 8192.
    EXPECT_DOUBLE_EQ(evaluateCurve(e, 3, 8), (0.9995 * 32768 + (1 - 0.9995) * 8192) / 32768);
    EnvelopeParams frq{ENVELOPE_FRQ, ENVELOPE_SINGLE, FRQ_PEAK_SEARCH, 0, &source, &follower};
    Curve f = curveOf(CURVE_ENVELOPE, &frq);
    EXPECT_EQ(evaluateCurve(f, 0, 8), 0.02);
}
