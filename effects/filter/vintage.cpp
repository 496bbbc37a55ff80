// vintage: a worn old recording. A soft random hiss whose strength swells
// with a slow sine, and bursts of one to seven samples silenced or driven to
// full scale, spaced by a random-hold curve.
#include "curves/curve.h"
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

constexpr ChoiceList kSwells{{{26, "No swell"}, {27, "Slow swell"}, {28, "Medium swell"}, {29, "Fast swell"}}};

Slider hiss = slider(3601, "Hiss", "%", 0, 75, 40);
Choice swell = choice(3603, "Swell", kSwells, 1);
Slider crackle = slider(3604, "Crackle", "%", 0, 100, 50);

constexpr OperatorDeclaration kDeclaration{.name = "vintage",
                                           .family = Family::filter,
                                           .summary = "retro sound: hiss and crackle",
                                           .tableBytes = 704,
                                           .controls = {&hiss, &swell, &crackle},
                                           .pluginId = 6117};

struct RetroChannel {
    ChannelHeader clip; // first: the loops read it
    Curve swellCurve;   // a sine, or constant zero without swell
    Curve crackleCurve; // a random hold
    double hissBase, hissRange;
    uint32_t shortestGap, longestGap, gapRange;
    uint32_t gapCounter; // samples since the last burst ended
    int32_t previousNoise;
    uint32_t burstRemaining;
    int16_t* output;
    int16_t* input;
};

struct Vintage {
    using Channel = RetroChannel;
    static constexpr bool runsWide = true;
    static constexpr const char* sourcePath = "src\\Retro";
    static constexpr LoopLines lines = kFrameLoopLines;

    static Setup configure(Channel& c) {
        static const char* const kSwellFrequencies[4] = {nullptr, "0.2 Hz", "0.5 Hz", "1.0 Hz"};
        if (swell.value >= 4) return Setup::badControl;
        const double h = hiss.value;
        c.hissBase = h / 100;
        c.hissRange = h / 200 - h / 100;
        if (swell.value == 0) {
            c.swellCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        } else if (!makeWaveCurve(c.swellCurve, c.clip.totalSamples, c.clip.sampleRate, WAVE_SIN,
                                  kSwellFrequencies[swell.value])) {
            return Setup::noMemory;
        }
        const int32_t k = crackle.value;
        if (k > 0) {
            const auto steps = static_cast<uint32_t>(101 - k);
            c.shortestGap = 250u * steps;
            c.longestGap = 2000u * steps;
        } else {
            c.shortestGap = c.longestGap = c.clip.totalSamples; // never exceeded within the clip
        }
        c.gapRange = c.longestGap - c.shortestGap;
        return makeWaveCurve(c.crackleCurve, c.clip.totalSamples, c.clip.sampleRate, WAVE_RND, "10 Hz")
                   ? Setup::ok
                   : Setup::noMemory;
    }
    // Every prepared run draws the same hiss and crackle.
    static void reseed(Channel&) { processSrand(0); }
    static void reset(Channel& c) {
        setupCurve(c.swellCurve);
        setupCurve(c.crackleCurve);
        c.gapCounter = 0;
        c.previousNoise = 0;
        c.burstRemaining = 0;
    }
    static constexpr std::tuple setup{&configure, &reseed, &reset};

    static void process(Channel& c, uint32_t count) {
        CurveWindow swells;
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i) {
            const uint32_t p = c.clip.position;
            int64_t x = c.input[i];
            const int32_t m =
                toInt32((c.hissBase + c.hissRange * windowValue(swells, c.swellCurve, p, c.clip.totalSamples)) * 8192);
            int32_t r = 0;
            if (m != 0) {
                r = (m >> 1) - processRand() % m;
                x += (static_cast<int64_t>(c.previousNoise) + r) >> 1;
            }
            c.previousNoise = r;
            if (c.burstRemaining == 0) {
                const double value = evaluateCurve(c.crackleCurve, p, c.clip.totalSamples);
                const double threshold = std::trunc(c.gapRange * value + c.shortestGap);
                if (c.gapCounter > threshold) c.burstRemaining = static_cast<uint32_t>(processRand()) & 7;
            }
            if (c.burstRemaining != 0) {
                const int32_t t = processRand();
                x = (t & 1) != 0 ? 0 : x > 0 ? 32767 : -32768;
                if (--c.burstRemaining == 0) c.gapCounter = 0;
            }
            c.output[i] = limit16(x);
            c.clip.position += 1;
            c.gapCounter += 1;
        }
    }
    static constexpr std::tuple steps{&process};

    static void release(Channel& c) {
        releaseMemory(c.swellCurve.parameters);
        releaseMemory(c.crackleCurve.parameters);
    }
};

} // namespace

FX_OPERATOR(FrameLoop<Vintage>, kDeclaration)
