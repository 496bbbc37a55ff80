// Pitch and time: the pitch, resampling and time-stretch engines and their
// seven operators.
#include <gmock/gmock.h>

#include <cmath>
#include <map>
#include <numbers>

#include "effects/pitch/pitch_engine.h"
#include "effects/pitch/resample_configs.h"
#include "effects/pitch/stretch_configs.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;

namespace {

// Runs an engine in-process over `input` through `step`, the input handed
// over in pieces (cycling through `pieces`) with room for `room` more output
// samples at each step, at most the whole output: the loop's protocol
// without its blocks, to see exactly what the engine emits. `watch` is
// called after every step with the channel. An engine's fast loop and its
// sample-by-sample loop must agree under any division of the stream.
template <class Engine, class Watch>
std::vector<int16_t> driveInPieces(typename Engine::Channel c, void (*step)(typename Engine::Channel&, uint32_t),
                                   const std::vector<int16_t>& input, const std::vector<uint32_t>& pieces,
                                   uint32_t room, Watch watch) {
    EXPECT_EQ(Engine::allocate(c), Setup::ok);
    Engine::reset(c);
    std::vector<int16_t> out(input.size() * 11 + 100000); // resampling down to a tenth of the rate, and tails
    c.port.outputCursor = out.data();
    for (size_t given = 0, k = 0; given < input.size(); ++k) {
        const auto piece = static_cast<uint32_t>(std::min<size_t>(pieces[k % pieces.size()], input.size() - given));
        c.port.inputCursor = input.data() + given;
        c.port.inputRemaining = piece;
        given += piece;
        while (c.port.inputRemaining > 0 && c.clip.position < c.clip.totalSamples) {
            step(c, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{c.port.outputFill} + room, out.size())));
            watch(c);
        }
    }
    if constexpr (Engine::tail == Tail::counted) c.port.tailRemaining = Engine::tailLength(c);
    Engine::tailStep(c, static_cast<uint32_t>(out.size()));
    out.resize(c.port.outputFill);
    Engine::release(c);
    return out;
}
template <class Engine>
std::vector<int16_t> driveInPieces(typename Engine::Channel c, void (*step)(typename Engine::Channel&, uint32_t),
                                   const std::vector<int16_t>& input, const std::vector<uint32_t>& pieces,
                                   uint32_t room) {
    return driveInPieces<Engine>(c, step, input, pieces, room, [](const auto&) {});
}

// A sample at a time through processStep, into one large output block.
template <class Engine, class Watch>
std::vector<int16_t> drive(typename Engine::Channel c, const std::vector<int16_t>& input, Watch watch) {
    return driveInPieces<Engine>(c, &Engine::processStep, input, {1}, UINT32_MAX, watch);
}
template <class Engine>
std::vector<int16_t> drive(typename Engine::Channel c, const std::vector<int16_t>& input) {
    return drive<Engine>(c, input, [](const auto&) {});
}

// Noise to feed the loop comparisons.
std::vector<int16_t> noise(size_t n) {
    std::vector<int16_t> v(n);
    uint32_t seed = 7;
    for (int16_t& s : v) s = static_cast<int16_t>((seed = seed * 1103515245u + 12345u) >> 16);
    return v;
}

template <class Channel>
Channel channelAt(uint32_t rate, uint32_t totalSamples) {
    Channel c{};
    c.clip.sampleRate = rate;
    c.clip.totalSamples = totalSamples;
    return c;
}

std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    return v;
}

RunResult renderOp(const std::string& name, MemoryClip& source, const Settings& settings = {}, uint32_t block = 4096) {
    auto module = loadOperator(name);
    applySettings(*module, settings);
    RunOptions options;
    options.outputBlockFrames = block;
    RunResult run = runClip(*module, source, options);
    module->resetControls();
    EXPECT_TRUE(run.ok()) << name;
    return run;
}

PitchChannel transposerChannel(uint32_t rate, uint32_t total, double ms, double fraction, double ratio, double mix) {
    auto c = channelAt<PitchChannel>(rate, total);
    c.readerOrder = 1.0;
    c.readerKind = READ_WHOLE;
    setGrain(c.window, rate, ms, fraction);
    c.mixMinimum = mix;
    c.ratioMinimum = ratio;
    c.mixCurve = zeroCurve(total, rate);
    c.ratioCurve = c.mixCurve;
    return c;
}

} // namespace

// ---- All seven ------------------------------------------------------------

TEST(Streaming, FailurePoints) {
    struct Case {
        const char* name;
        const char* path;
        StreamFailureLines lines;
    };
    const StreamFailureLines pitchLines{124, {136, 137, 138, 139}, 150, 159, 172, 176, 189, 193, 204};
    const StreamFailureLines resampleLines{133, {145, 146, 147, 148}, 166, 184, 198, 202, 215, 219, 231};
    const Case cases[] = {
        {"transposer", "src\\PitchShift", pitchLines},
        {"quaver", "src\\Vibrato", pitchLines},
        {"unison", "src\\Detune", resampleLines},
        {"wobbler", "src\\Sway", {127, {139, 140, 141, 142}, 160, 178, 192, 196, 209, 213, 225}},
        {"turntable", "src\\Phonoconvert", resampleLines},
        {"durationfit", "src\\TimeStretch", {118, {130, 131, 132, 133}, 151, 168, 183, 187, 201, 205, 217}},
        {"tempowarp", "src\\Timechange", {124, {136, 137, 138, 139}, 157, 174, 189, 193, 207, 211, 223}},
    };
    for (const Case& c : cases) {
        expectStreamingFailures(c.name, c.path, c.lines);
        expectSilenceStaysSilent(c.name);
    }
}

TEST(Streaming, OutputDoesNotDependOnTheBlockSize) {
    auto noise = noiseClip(44100, 30000, 8);
    for (const char* name : {"transposer", "quaver", "unison", "wobbler", "turntable", "durationfit", "tempowarp"}) {
        SCOPED_TRACE(name);
        auto module = loadOperator(name);
        expectBlockSizeInvariance(*module, noise);
    }
    // Stretching further than the block allows: 125 % and 150 % of durationfit.
    for (int32_t percent : {125, 150}) {
        auto module = loadOperator("durationfit");
        module->setControl(1, percent);
        expectBlockSizeInvariance(*module, noise);
    }
    auto warp = loadOperator("tempowarp");
    warp->setControl(1, 125);
    expectBlockSizeInvariance(*warp, noise);
}

TEST(Streaming, RandomVibratoRepeatsWithTheSameBlockSize) {
    // Its two channels draw chunk by chunk from the one generator, so the
    // block size decides the draws; the same block size repeats exactly.
    auto noise = noiseClip(44100, 20000, 3);
    fxSrand(7);
    auto first = renderOp("quaver", noise, {{"waveform", 4}}, 1000);
    fxSrand(7);
    auto second = renderOp("quaver", noise, {{"waveform", 4}}, 1000);
    EXPECT_EQ(first.output, second.output);
}

// ---- Pitch engine ---------------------------------------------------------

TEST(PitchEngine, GrainsAndRings) {
    struct Case {
        uint32_t rate;
        double ms, fraction;
        uint32_t g, h, x, ring;
    };
    for (Case k : {Case{44100, 15, 0.3, 661, 330, 198, 2048}, Case{44100, 40, 0.2, 1764, 882, 352, 4096},
                   Case{48000, 15, 0.3, 720, 360, 216, 2048}, Case{48000, 40, 0.2, 1920, 960, 384, 4096},
                   Case{44100, 30, 0.25, 1323, 661, 330, 4096}, Case{30, 15, 0.3, 0, 0, 0, 2}}) {
        auto c = transposerChannel(k.rate, 1000, k.ms, k.fraction, 1, 1);
        ASSERT_EQ(PitchEngine::allocate(c), Setup::ok);
        EXPECT_EQ(c.window.grain, k.g);
        EXPECT_EQ(c.window.halfGrain, k.h);
        EXPECT_EQ(c.window.crossfadeLength, k.x);
        EXPECT_EQ(c.ring.samples(), k.ring);
        PitchEngine::release(c);
    }
}

TEST(PitchEngine, UnityAndDryLengthsAndJumps) {
    const auto input = ramp(20000);
    // Pitch 100, mix 100: the input itself, no delay.
    EXPECT_EQ(drive<PitchEngine>(transposerChannel(44100, 20000, 15, 0.3, 1.0, 1.0), input), input);
    // Mix 0: output j is input j + g; the last g outputs are silence.
    const auto dry = drive<PitchEngine>(transposerChannel(44100, 20000, 15, 0.3, 1.0, 0.0), input);
    ASSERT_EQ(dry.size(), input.size());
    for (size_t j = 0; j + 661 < input.size(); ++j) ASSERT_EQ(dry[j], input[j + 661]) << j;
    for (size_t j = input.size() - 661; j < input.size(); ++j) ASSERT_EQ(dry[j], 0) << j;

    // Jumps: at 200 % back about g/2 after the start, then about every g;
    // at 50 % forward about g after the start, then about every 2g.
    for (auto [ratio, first, every] : {std::tuple{2.0, 330.0, 661.0}, {0.5, 661.0, 1322.0}}) {
        std::vector<int64_t> jumps;
        int64_t outputs = 0;
        drive<PitchEngine>(transposerChannel(44100, 20000, 15, 0.3, ratio, 1.0), input, [&](const PitchChannel& c) {
            if (c.port.outputFill > outputs && c.crossfadeCounter == c.window.crossfadeLength - 1)
                jumps.push_back(outputs);
            outputs = c.port.outputFill;
        });
        ASSERT_GT(jumps.size(), 5u);
        EXPECT_NEAR(jumps[0], first, 3) << ratio;
        for (size_t k = 1; k < jumps.size(); ++k) EXPECT_NEAR(jumps[k] - jumps[k - 1], every, 3) << ratio;
    }
}

TEST(PitchEngine, VibratoRatioFollowsTheOutputIndex) {
    // quaver's configuration at depth 50: ρ between 2/3 and 3/2 by a 1 Hz
    // sine on the output's time axis. ρ is read off the read head's advance
    // between outputs that start no jump.
    auto c = transposerChannel(44100, 100000, 30, 0.25, 2.0 / 3, 1.0);
    c.ratioRange = 1.5 - 2.0 / 3;
    ASSERT_TRUE(makeWaveCurve(c.ratioCurve, 100000, 44100, WAVE_SIN, 1.0)); // released with the channel
    std::vector<double> rho;
    double previous = 0;
    drive<PitchEngine>(c, ramp(100000), [&](const PitchChannel& p) {
        const bool jumped = p.crossfadeCounter + 1 == p.window.crossfadeLength;
        if (p.port.outputFill > rho.size()) rho.push_back(jumped ? NAN : p.readPosition - previous);
        previous = p.readPosition;
    });
    auto near = [&](size_t j) { return std::isnan(rho[j]) ? rho[j + 1] : rho[j]; };
    EXPECT_NEAR(near(1), 2.0 / 3 + (1.5 - 2.0 / 3) * 0.5, 1e-3); // the sine starts mid-way
    EXPECT_NEAR(near(11025), 1.5, 1e-6);
    EXPECT_NEAR(near(22050), 2.0 / 3 + (1.5 - 2.0 / 3) * 0.5, 1e-3);
    EXPECT_NEAR(near(33075), 2.0 / 3, 1e-6);
    EXPECT_NEAR(near(44101), near(1), 1e-6); // one cycle per 44100 output samples
}

// The pitch engine's runs against its sample-by-sample loop, with the
// jumps and crossfades of a fast vibrato, a random one (its draws in
// order), and a fixed ratio with half the dry sound.
TEST(PitchEngine, RunsMatchTheSampleBySampleLoop) {
    const auto input = noise(20000);
    auto channel = [](uint16_t waveform, double ratio, double mix) {
        auto c = transposerChannel(44100, 19000, 30, 0.25, ratio, mix);
        if (waveform != WAVE_SAW) {
            c.ratioRange = 1 / ratio - ratio;
            EXPECT_TRUE(makeWaveCurve(c.ratioCurve, 19000, 44100, waveform, 7.0));
        }
        return c;
    };
    for (const auto& [waveform, ratio, mix] :
         {std::tuple{WAVE_SIN, 0.4, 1.0}, {WAVE_RND, 0.6, 1.0}, {WAVE_SAW, 1.3, 0.5}})
        for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{1}, {3, 1500, 7}})
            for (uint32_t room : {1u, 300u, 50000u}) {
                processSrand(5);
                const auto each = driveInPieces<PitchEngine>(channel(waveform, ratio, mix), &PitchEngine::processEach,
                                                             input, pieces, room);
                processSrand(5);
                EXPECT_EQ(driveInPieces<PitchEngine>(channel(waveform, ratio, mix), &PitchEngine::processStep, input,
                                                     pieces, room),
                          each)
                    << waveform << " room " << room;
            }
}

TEST(Transposer, UnityThroughTheModule) {
    auto source = noiseClip(44100, 12345, 4);
    RunResult run = renderOp("transposer", source, {{"pitch", 100}});
    ASSERT_GE(run.output.size(), 12345u);
    EXPECT_TRUE(std::equal(source.frames().begin(), source.frames().end(), run.output.begin()));
}

TEST(Quaver, DepthZeroIsTheInputWhateverTheWave) {
    auto source = noiseClip(44100, 10000, 5);
    for (int32_t wave = 0; wave < 5; ++wave) {
        RunResult run = renderOp("quaver", source, {{"depth", 0}, {"waveform", wave}, {"frequency", 37}});
        EXPECT_TRUE(std::equal(source.frames().begin(), source.frames().end(), run.output.begin())) << wave;
    }
    auto module = loadOperator("quaver");
    EXPECT_EQ(module->displayText(3, 10), "1.0 Hz");
}

// ---- Resampling engine ----------------------------------------------------

TEST(ResampleEngine, LengthsAndSamples) {
    const auto input = ramp(1000);
    auto unison = [&](int32_t percent, const std::vector<int16_t>& in) {
        auto c = channelAt<ResampleChannel>(44100, static_cast<uint32_t>(in.size()));
        resample::configureUnison(c, percent);
        return drive<ResampleEngine>(c, in);
    };
    EXPECT_EQ(unison(100, input), input);
    const auto twice = unison(200, input);
    ASSERT_EQ(twice.size(), 500u);
    for (size_t k = 0; k < 500; ++k) ASSERT_EQ(twice[k], input[2 * k]);
    const auto half = unison(50, input);
    ASSERT_EQ(half.size(), 2000u);
    for (size_t k = 0; k + 1 < 999; ++k) {
        ASSERT_EQ(half[2 * k], input[k]);
        ASSERT_EQ(half[2 * k + 1], toInt32((input[k] + input[k + 1]) / 2.0)) << k;
    }
    EXPECT_EQ(half[1999], toInt32(input[999] / 2.0)); // towards the silence past the end
    EXPECT_EQ(unison(75, input).size(), 1334u);

    auto turntable = [&](uint32_t choice, size_t n) {
        auto c = channelAt<ResampleChannel>(44100, static_cast<uint32_t>(n));
        resample::configureTurntable(c, choice);
        return c;
    };
    EXPECT_EQ(drive<ResampleEngine>(turntable(0, 1000), input).size(), 424u);
    EXPECT_EQ(drive<ResampleEngine>(turntable(1, 1000), input).size(), 577u);
    EXPECT_EQ(resampledLength(turntable(0, 44100), 44100), 18658u);
    const auto fast = drive<ResampleEngine>(turntable(0, 1000), input);
    const double phi = 2.3636363636363638 - 2;
    EXPECT_EQ(fast[0], input[0]);
    EXPECT_EQ(fast[1], toInt32(input[2] * (1 - phi) + input[3] * phi));
    for (uint32_t percent : {50u, 75u, 100u, 133u, 200u}) {
        auto c = channelAt<ResampleChannel>(44100, 1000);
        resample::configureUnison(c, static_cast<int32_t>(percent));
        EXPECT_EQ(resampledLength(c, 1000), drive<ResampleEngine>(c, input).size()) << percent;
    }
}

// The linear reader's chunked loop against the sample-by-sample loop:
// pieces across chunk boundaries, a full output block in the middle of a
// chunk, one sample at a time, and input running on past the clip.
TEST(ResampleEngine, ChunkedLoopMatchesTheSampleBySampleLoop) {
    const auto input = noise(6000);
    // Each run configures its own channel (the engine releases the curve).
    using Configure = ::Setup (*)(ResampleChannel&);
    const Configure configurations[] = {
        [](ResampleChannel& c) { return resample::configureUnison(c, 75); },
        [](ResampleChannel& c) { return resample::configureUnison(c, 1000); },
        [](ResampleChannel& c) { return resample::configureTurntable(c, 0); },
        [](ResampleChannel& c) { return resample::configureWobbler(c, 50, WAVE_SIN, 100); },
        [](ResampleChannel& c) { return resample::configureWobbler(c, -90, WAVE_SQR, 37); },
        // A saw at a negative frequency (a raw value) whose rate leaps to 4e9.
        [](ResampleChannel& c) { return resample::configureWobbler(c, 46, WAVE_SAW, -447); },
    };
    auto channel = [](Configure configure) {
        auto c = channelAt<ResampleChannel>(44100, 5500);
        EXPECT_EQ(configure(c), Setup::ok);
        return c;
    };
    auto length = [&](Configure configure) {
        auto c = channel(configure);
        const uint64_t samples = resampledLength(c, 5500);
        releaseMemory(c.rateCurve.parameters);
        return samples;
    };
    for (size_t i = 0; i < std::size(configurations); ++i)
        for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{1}, {3, 1500, 7}, {6000}})
            for (uint32_t room : {1u, 50u, 20000u}) {
                const auto each = driveInPieces<ResampleEngine>(channel(configurations[i]),
                                                                &ResampleEngine::processEach, input, pieces, room);
                ASSERT_GT(each.size(), 500u);
                EXPECT_EQ(length(configurations[i]), each.size()) << i;
                EXPECT_EQ(driveInPieces<ResampleEngine>(channel(configurations[i]), &ResampleEngine::processLined,
                                                        input, pieces, room),
                          each)
                    << i << " room " << room;
            }
}

TEST(Wobbler, RateFollowsTheWave) {
    auto rateAt = [](uint32_t waveform, double position) {
        auto c = channelAt<ResampleChannel>(44100, 441000);
        EXPECT_EQ(resample::configureWobbler(c, 10, waveform, 10), Setup::ok);
        setupCurve(c.rateCurve);
        ResampleEngine::Rates rates;
        const double r = ResampleEngine::rateAt(c, rates, position);
        releaseMemory(c.rateCurve.parameters);
        return r;
    };
    EXPECT_EQ(rateAt(WAVE_SQR, 100), 1.1);
    EXPECT_EQ(rateAt(WAVE_SQR, 22100), 0.9);
    EXPECT_NEAR(rateAt(WAVE_SIN, 0), 1.0, 1e-12);
    EXPECT_NEAR(rateAt(WAVE_SIN, 11025), 0.9, 1e-9);
    EXPECT_NEAR(rateAt(WAVE_SIN, 22050), 1.0, 1e-9);
    EXPECT_NEAR(rateAt(WAVE_SIN, 33075), 1.1, 1e-9);
    EXPECT_NEAR(rateAt(WAVE_SIN, 44100), 1.0, 1e-9); // one cycle per 44100 input samples

    auto module = loadOperator("wobbler");
    module->setControl(2, 4);
    auto source = constantClip(44100, 1000, 5);
    RunResult run = runClip(*module, source);
    EXPECT_EQ(run.prepare, -1);
    EXPECT_THAT(run.logs, ElementsAre(failure(306, "src\\Sway")));
}

// ---- Time-stretch engine ----------------------------------------------------

TEST(StretchEngine, GrainsRingsAndLengths) {
    struct Grain {
        uint32_t rate, choice, g, h, x, ring;
    };
    for (Grain k : {Grain{44100, 0, 1102, 551, 330, 4096}, Grain{44100, 1, 2205, 1102, 441, 8192},
                    Grain{48000, 0, 1200, 600, 360, 4096}, Grain{48000, 1, 2400, 1200, 480, 8192}}) {
        auto c = channelAt<StretchChannel>(k.rate, 1000);
        ASSERT_EQ(stretch::configureDurationfit(c, 100, k.choice), Setup::ok);
        ASSERT_EQ(StretchEngine::allocate(c), Setup::ok);
        EXPECT_EQ(c.window.grain, k.g);
        EXPECT_EQ(c.window.halfGrain, k.h);
        EXPECT_EQ(c.window.crossfadeLength, k.x);
        EXPECT_EQ(c.ring.samples(), k.ring);
        StretchEngine::release(c);
    }

    const auto input = ramp(44100);
    // Jumps are counted as the steps that start a crossfade.
    auto stretchBy = [&](int32_t percent, std::vector<int64_t>& jumps) {
        auto c = channelAt<StretchChannel>(44100, 44100);
        stretch::configureDurationfit(c, percent, 0);
        jumps.clear();
        return drive<StretchEngine>(c, input, [&](const StretchChannel& s) {
            if (s.crossfadeCounter != 0 && s.crossfadeCounter + 1 >= s.window.crossfadeLength)
                jumps.push_back(s.clip.position);
        });
    };
    std::vector<int64_t> jumps;
    EXPECT_EQ(stretchBy(100, jumps), input);
    EXPECT_TRUE(jumps.empty());
    struct Case {
        int32_t percent;
        size_t expected;
    };
    for (Case k : {Case{75, 33075}, Case{125, 55125}, Case{50, 22050}}) {
        const size_t length = stretchBy(k.percent, jumps).size();
        // A jump every g / |f − 1| input samples (4g, 4g, 2g); each may add or
        // drop one sample.
        const double every = 1102 / std::abs(k.percent / 100.0 - 1);
        ASSERT_GT(jumps.size(), 3u);
        for (size_t i = 1; i < jumps.size(); ++i) EXPECT_NEAR(jumps[i] - jumps[i - 1], every, 12) << k.percent;
        EXPECT_NEAR(static_cast<double>(length), static_cast<double>(k.expected), static_cast<double>(jumps.size()) + 1)
            << k.percent;
    }
}

TEST(Durationfit, AnnouncesTheNewLength) {
    auto source = constantClip(44100, 441000, 100); // 250 frames at 25 fps
    RunResult run = renderOp("durationfit", source);
    EXPECT_EQ(run.announcedFrames, 188); // 187.5 truncated, made even
    auto unity = noiseClip(44100, 20000, 2);
    RunResult same = renderOp("durationfit", unity, {{"new length", 100}});
    EXPECT_TRUE(std::equal(unity.frames().begin(), unity.frames().end(), same.output.begin()));
}

TEST(Tempowarp, LengthStepsFromTheHostFormat) {
    EXPECT_EQ(stretch::changedLength(441000, 882, 5), 449820);
    EXPECT_EQ(stretch::changedLength(441000, 882, -125), 220500);
    EXPECT_EQ(stretch::changedLength(100000, 882, -125), 882);
    EXPECT_EQ(stretch::changedLength(441000, 882, 2000000000), INT32_MAX); // no overflow
    auto source = constantClip(44100, 441000, 100);
    RunResult plus = renderOp("tempowarp", source);
    EXPECT_EQ(plus.announcedFrames, 256); // 449820 samples: 255 frames, made even
    auto unity = noiseClip(44100, 20000, 2);
    RunResult same = renderOp("tempowarp", unity, {{"length change", 0}});
    EXPECT_TRUE(std::equal(unity.frames().begin(), unity.frames().end(), same.output.begin()));

    // Its own failure: no format when configure asks (the loop's ask succeeded).
    auto module = loadOperator("tempowarp");
    RunOptions options;
    options.faults.missingFormatCall = 1;
    RunResult noFormat = runClip(*module, unity, options);
    EXPECT_EQ(noFormat.prepare, -1);
    EXPECT_THAT(noFormat.logs, ElementsAre(failure(47, "lib-vokt_timechange")));

    // A clip of no samples would divide by zero: prepare refuses it.
    std::vector<uint8_t> instance(module->instanceSize() + 64);
    BridgeSession session;
    session.source = &unity;
    bridgeBegin(&session);
    OperatorCall call{};
    call.action = ACTION_PREPARE;
    call.frameCount = 0;
    call.frameRate = 25;
    call.instance = instance.data();
    EXPECT_EQ(module->action(call), -1);
    call.action = ACTION_RELEASE;
    EXPECT_EQ(module->action(call), 0);
    bridgeEnd();
    EXPECT_THAT(takeLogRecords(), ElementsAre(failure(307, "src\\Timechange")));
}

TEST(StreamingOperators, EveryHandedOverFrameWasWrittenOrIsSilence) {
    // One sample of silence at a few hertz hands over an odd number of
    // one-frame blocks; the block that evens the count up must be silence
    // too, not the host's fill pattern.
    for (const char* name : {"quaver", "transposer", "tempowarp", "durationfit"}) {
        auto module = loadOperator(name);
        for (uint32_t rate : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz");
            auto source = constantClip(rate, 1, 0);
            RunOptions options;
            options.outputBlockFrames = 1;
            RunResult run = runClip(*module, source, options);
            ASSERT_TRUE(run.ok());
            EXPECT_EQ(run.blocks % 2, 0u);
            for (const StereoFrame& frame : run.output) EXPECT_EQ(frame, (StereoFrame{0, 0}));
        }
    }
}

TEST(StreamingOperators, RawValuesThatWouldOverflowOrNeverEndAreRefused) {
    // A host may write any value; these would overflow the stretch engine's
    // positions or make the output effectively endless.
    struct Setting {
        const char* name;
        int slot;
        int32_t value;
    };
    const std::map<std::string, std::string> paths = {{"durationfit", "src\\TimeStretch"},
                                                      {"tempowarp", "src\\Timechange"},
                                                      {"unison", "src\\Detune"},
                                                      {"wobbler", "src\\Sway"},
                                                      {"reflector", "src\\Echo"}};
    const Setting refused[] = {{"durationfit", 1, 195081500},
                               {"durationfit", 1, INT32_MIN},
                               {"durationfit", 1, 9},
                               {"tempowarp", 1, INT32_MAX},
                               {"unison", 1, -50},
                               {"unison", 1, 9},
                               {"wobbler", 1, INT32_MAX},
                               {"wobbler", 1, INT32_MIN},
                               {"reflector", 4, 1001}};
    auto source = noiseClip(8000, 800);
    for (const Setting& c : refused) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        auto module = loadOperator(c.name);
        module->setControl(c.slot, c.value);
        RunResult run = runClip(*module, source);
        EXPECT_NE(run.prepare, 0);
        EXPECT_THAT(run.logs, ElementsAre(failure(306, paths.at(c.name))));
    }
    // The bounds themselves still run, and tempowarp's most negative change
    // shortens the clip to one length step.
    const Setting running[] = {{"durationfit", 1, 10}, {"durationfit", 1, 1000},    {"unison", 1, 10},
                               {"wobbler", 1, -90},    {"tempowarp", 1, INT32_MIN}, {"reflector", 4, 1000}};
    for (const Setting& c : running) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        auto module = loadOperator(c.name);
        module->setControl(c.slot, c.value);
        EXPECT_TRUE(runClip(*module, source).ok());
    }
}
