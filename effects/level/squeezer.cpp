// squeezer: compressor and expander. Every sample's gain moves linearly from
// a quiet-end value (sample 0) to a loud-end value (full scale) by that
// sample's own magnitude; no envelope, attack or release.
//
//   x ─► g = (|x| / 32768 · (L − Q) + Q) · output gain ─► trunc(g · x), saturated ─► y
#include <cmath>

#include "curves/curve.h"
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

// Positive values expand and negative values compress; 0 leaves every gain at 1.0.
constexpr Slider amount = slider(1801, "Amount", "%", -100, 100, 50);

constexpr OperatorDeclaration kDeclaration{.name = "squeezer",
                                           .family = Family::level,
                                           .summary = "compressor and expander",
                                           .tableBytes = 800,
                                           .controls = {&amount},
                                           .pluginId = 6113,
                                           .pluginClass = PluginClass::compressor,
                                           .testSettings = "1=-60",
                                           .benchPeer = "sox compand 0.3,1 6:-70,-60,-20 -5 -90 0.2",
                                           .pluginPeer = "sc4_1882.so sc4 3=-20 4=4"};

struct DynamicsChannel {
    ChannelHeader clip; // first: the loops read it
    Curve loudCurve;
    Curve quietCurve;
    // Each gain is formed as curve value × depth + gain, in the same form the amplifier engine
    // uses.
    double loudGain, loudDepth;
    double quietGain, quietDepth;
    double outputGain;
    int16_t* output;
    int16_t* input;
};

struct Squeezer {
    using Channel = DynamicsChannel;
    static constexpr const char* sourcePath = "src\\Dynamic";
    static constexpr LoopLines lines{
        .noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140, .noOutputBlock = 148, .refused = 150};

    // Above 0 expands (loud louder than quiet), below 0 compresses.
    static void configure(Channel& c, const ControlSettings& settings) {
        // Example with v = 50: k = 0.5, loud 1.5, quiet 0.75, output 0.9. With v = -100: k = 1,
        // loud 0.34, quiet 4.0, output 1.2, so quiet samples are raised well above loud ones.
        const int32_t v = settings[amount];
        c.loudGain = c.quietGain = c.outputGain = 1.0;
        if (v > 0) {
            const double k = v / 100.0;
            c.loudGain = 1 + k;
            c.quietGain = 1 - 0.5 * k;
            c.outputGain = 1 - 0.2 * k;
        } else if (v < 0) {
            const double k = v / -100.0;
            c.loudGain = 1 - 0.66 * k;
            c.quietGain = 1 + 3 * k;
            c.outputGain = 1 + 0.2 * k;
        }
        // With both depths at 0, loud and quiet equal loudGain and quietGain at every position.
        c.loudDepth = c.quietDepth = 0;
        c.loudCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        c.quietCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    }
    // This must run after configure has installed the two zero curves that it sets up.
    static void setupCurves(Channel& c) {
        setupCurve(c.loudCurve);
        setupCurve(c.quietCurve);
    }
    static constexpr std::tuple setup{&configure, &setupCurves};

    static void shape(Channel& c, uint32_t count) {
        // The loop stops at count or at the clip's end, whichever comes first, and position
        // advances one sample at a time.
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
            const double loud =
                evaluateCurve(c.loudCurve, c.clip.position, c.clip.totalSamples) * c.loudDepth + c.loudGain;
            const double quiet =
                evaluateCurve(c.quietCurve, c.clip.position, c.clip.totalSamples) * c.quietDepth + c.quietGain;
            const double x = c.input[i];
            // 0x1p-15 is 1/32768, so the magnitude share runs from 0 at silence to 1 at -32768.
            // Example with v = 50 and x = 16384: the share is 0.5, giving 0.5 × 0.75 + 0.75 =
            // 1.125, times 0.9 = 1.0125, so the product is 16588.8.
            const double gain = ((std::abs(x) * 0x1p-15) * (loud - quiet) + quiet) * c.outputGain;
            // Large products are clamped by saturate16; with v = 50 and x = -32768, the gain is
            // 1.35 and the product -44236.8 lies beyond 16 bits.
            c.output[i] = saturate16(gain * x);
        }
    }
    static constexpr std::tuple steps{&shape};

    // Squeezer holds no allocated memory, so release has nothing to free.
    static void release(Channel&) {}
};

} // namespace

FX_OPERATOR(FrameLoop<Squeezer>, kDeclaration)
