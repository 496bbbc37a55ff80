// vintage: a worn old recording. A soft random hiss whose strength swells
// with a slow sine, and bursts of one to seven samples silenced or driven to
// full scale, spaced by a random-hold curve.
#include "curves/curve.h"
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

constexpr ChoiceList kSwells{{{26, "No swell"}, {27, "Slow swell"}, {28, "Medium swell"}, {29, "Fast swell"}}};

constexpr Slider hiss = slider(3601, "Hiss", "%", 0, 75, 40);
constexpr Choice swell = choice(3603, "Swell", kSwells, 1);
constexpr Slider crackle = slider(3604, "Crackle", "%", 0, 100, 50);

constexpr OperatorDeclaration kDeclaration{.name = "vintage",
                                           .family = Family::filter,
                                           .summary = "retro sound: hiss and crackle",
                                           .tableBytes = 704,
                                           .controls = {&hiss, &swell, &crackle},
                                           .pluginId = 6117,
                                           .pluginClass = PluginClass::simulator,
                                           .testSettings = "1=60 2=3 3=80",
                                           .benchPeer = "sox highpass 300 lowpass 3000",
                                           .pluginPeer = "vynil_1905.so vynil 3=0.5"};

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

// a % m for a draw a (0 … 32767) and a hiss modulus 0 < m < 2^16, as
// a - trunc(a / m) * m in doubles: a quotient short of a whole number is
// short by at least 1/m, far beyond the division's rounding, so the
// truncated quotient is exact. Several go per instruction, unlike %.
inline int32_t hissRemainder(int32_t a, int32_t m) { return a - static_cast<int32_t>(static_cast<double>(a) / m) * m; }
inline bool hissModulus(int32_t m) { return m > 0 && m < 1 << 16; }

struct Vintage {
    using Channel = RetroChannel;
    static constexpr bool runsWide = true;
    static constexpr bool drawsPerSample = true; // the hiss and the crackle
    static constexpr const char* sourcePath = "src\\Retro";
    static constexpr LoopLines lines = kFrameLoopLines;

    static Setup configure(Channel& c, const ControlSettings& settings) {
        static const char* const kSwellFrequencies[4] = {nullptr, "0.2 Hz", "0.5 Hz", "1.0 Hz"};
        if (settings[swell] >= 4) return Setup::badControl;
        const double h = settings[hiss];
        c.hissBase = h / 100;
        c.hissRange = h / 200 - h / 100;
        if (settings[swell] == 0) {
            c.swellCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        } else if (!makeWaveCurve(c.swellCurve, c.clip.totalSamples, c.clip.sampleRate, WAVE_SIN,
                                  kSwellFrequencies[settings[swell]])) {
            return Setup::noMemory;
        }
        const int32_t k = settings[crackle];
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

    static constexpr uint32_t kBlock = 256;

    // The hiss's moduli of a block when they allow a quiet block: all
    // hissModulus (true), or all 0 (hissing is false).
    static bool usableModuli(const int32_t* moduli, uint32_t length, bool& hissing) {
        uint32_t inRange = 0, zero = 0;
        for (uint32_t j = 0; j < length; ++j) {
            inRange += hissModulus(moduli[j]) ? 1 : 0;
            zero += moduli[j] == 0 ? 1 : 0;
        }
        hissing = inRange == length;
        return hissing || zero == length;
    }

    // A block with no burst and no new crackle value in it: each sample
    // draws once, for its hiss (or none draws, without hiss), so the draws
    // are taken first, in order, and the rest runs over the whole block.
    static void quietBlock(const int16_t* input, const int32_t* moduli, uint32_t length, bool hissing,
                           LoopRandom& random, int32_t& previousNoise, int16_t* output) {
        if (!hissing) {
            std::copy_n(input, length, output);
            previousNoise = 0;
            return;
        }
        int32_t draws[kBlock], noise[kBlock + 1];
        random.draws(draws, length);
        noise[0] = previousNoise;
        for (uint32_t j = 0; j < length; ++j) noise[j + 1] = (moduli[j] >> 1) - hissRemainder(draws[j], moduli[j]);
        for (uint32_t j = 0; j < length; ++j) output[j] = limit16(input[j] + ((noise[j] + noise[j + 1]) >> 1));
        previousNoise = noise[length];
    }

    // The running state is kept in locals and the generator in a register
    // (its shared state is written on every draw and could otherwise be the
    // channel's). The hiss's strength follows the swell a block at a time;
    // the crackle's gap threshold changes only when its curve draws.
    static void process(Channel& c, uint32_t count) {
        const uint32_t total = c.clip.totalSamples;
        const uint32_t n = std::min(count, total - std::min(total, c.clip.position));
        uint32_t gapCounter = c.gapCounter, burstRemaining = c.burstRemaining;
        int32_t previousNoise = c.previousNoise;
        CurveWindow swells;
        LoopRandom random;
        LoopCurve crackles(c.crackleCurve);
        // The gap threshold for a crackle value, recomputed when the value changes.
        double crackleValue = std::numeric_limits<double>::quiet_NaN(), threshold = 0;
        auto gapThreshold = [&](double value) {
            if (value != crackleValue) {
                crackleValue = value;
                threshold = std::trunc(c.gapRange * value + c.shortestGap);
            }
            return threshold;
        };
        double strengths[kBlock];
        int32_t moduli[kBlock];
        for (uint32_t start = 0; start < n; start += kBlock) {
            const uint32_t length = std::min(kBlock, n - start);
            windowValues(swells, c.swellCurve, c.clip.position + start, length, total, strengths);
            for (uint32_t j = 0; j < length; ++j) strengths[j] = (c.hissBase + c.hissRange * strengths[j]) * 8192;
            toInt32(strengths, moduli, length);
            if (bool hissing;
                burstRemaining == 0 && crackles.holdsFor(length) && usableModuli(moduli, length, hissing)) {
                if (gapCounter + (length - 1.0) <= gapThreshold(crackles.heldValue())) { // no burst starts
                    quietBlock(c.input + start, moduli, length, hissing, random, previousNoise, c.output + start);
                    crackles.skipHeld(length);
                    gapCounter += length;
                    continue;
                }
            }
            for (uint32_t j = 0; j < length; ++j) {
                const uint32_t i = start + j, p = c.clip.position + i;
                int64_t x = c.input[i];
                const int32_t m = moduli[j];
                int32_t r = 0;
                if (m != 0) {
                    const int32_t a = random.next();
                    r = (m >> 1) - (hissModulus(m) ? hissRemainder(a, m) : a % m);
                    x += (static_cast<int64_t>(previousNoise) + r) >> 1;
                }
                previousNoise = r;
                if (burstRemaining == 0) {
                    if (gapCounter > gapThreshold(crackles.at(p, total, random)))
                        burstRemaining = static_cast<uint32_t>(random.next()) & 7;
                }
                if (burstRemaining != 0) {
                    const int32_t t = random.next();
                    x = (t & 1) != 0 ? 0 : x > 0 ? 32767 : -32768;
                    if (--burstRemaining == 0) gapCounter = 0;
                }
                c.output[i] = limit16(x);
                gapCounter += 1;
            }
        }
        c.clip.position += n;
        c.gapCounter = gapCounter;
        c.burstRemaining = burstRemaining;
        c.previousNoise = previousNoise;
    }
    static constexpr std::tuple steps{&process};

    static void release(Channel& c) {
        releaseMemory(c.swellCurve.parameters);
        releaseMemory(c.crackleCurve.parameters);
    }
};

} // namespace

FX_OPERATOR(FrameLoop<Vintage>, kDeclaration)
