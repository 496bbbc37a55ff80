// threeway: three-band equaliser. Two state-variable filters run in
// parallel at fixed crossover coefficients (0.025 and 0.4, whatever the
// sample rate); the bands are built from their outputs:
//
//   low = lowL;  high = highH;  middle = ((highL − highH) + (lowH − lowL)) / 2
//   out = middle·gM + low·gL + high·gH
#include "curves/curve.h"
#include "curves/notation.h"
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

constexpr Slider lowDb = slider(2001, "Low", "dB", -40, 20, 0);
constexpr Slider middleDb = slider(2003, "Middle", "dB", -40, 20, 0);
constexpr Slider highDb = slider(2005, "High", "dB", -40, 20, 0);

constexpr OperatorDeclaration kDeclaration{.name = "threeway",
                                           .family = Family::filter,
                                           .summary = "three-band equaliser",
                                           .tableBytes = 1904,
                                           .controls = {&lowDb, &middleDb, &highDb},
                                           .pluginId = 6116,
                                           .pluginClass = PluginClass::equaliser,
                                           .testSettings = "1=10 2=-20 3=6",
                                           .benchPeer = "sox bass 3 treble 3 equalizer 1000 1q 3",
                                           .pluginPeer = "dj_eq_1901.so dj_eq"};

struct Parameter {
    double base, range;
};

struct EqualiserChannel {
    ChannelHeader clip; // first: the loops read it
    Curve curves[5];    // low crossover, high crossover, low, middle and high gain
    Parameter parameters[5];
    double outputGain;
    double lowL, bandL, highL;
    double lowH, bandH, highH;
    int16_t* output;
    int16_t* input;
};

struct Threeway {
    using Channel = EqualiserChannel;
    static constexpr const char* sourcePath = "src\\threeway";
    static constexpr LoopLines lines = kFrameLoopLines;

    static void configure(Channel& c, const ControlSettings& settings) {
        c.outputGain = 1.0;
        c.parameters[0] = {0.025, 0};
        c.parameters[1] = {0.4, 0};
        const int32_t gains[3] = {settings[lowDb], settings[middleDb], settings[highDb]};
        for (int band = 0; band < 3; ++band)
            c.parameters[2 + band] = {decibelsThroughNotation(gains[band], LevelUnit::factor), 0};
        for (Curve& curve : c.curves) curve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    }
    static void reset(Channel& c) {
        for (Curve& curve : c.curves) setupCurve(curve);
        c.lowL = c.bandL = c.highL = c.lowH = c.bandH = c.highH = 0;
    }
    static constexpr std::tuple setup{&configure, &reset};

    static void equaliseSample(Channel& c, uint32_t i) {
        double v[5];
        for (int k = 0; k < 5; ++k)
            v[k] = c.parameters[k].base +
                   c.parameters[k].range * evaluateCurve(c.curves[k], c.clip.position, c.clip.totalSamples);
        const double fL = v[0], fH = v[1], gL = v[2], gM = v[3], gH = v[4];
        const double x = c.input[i];
        c.highL = x - c.bandL - c.lowL;
        c.highH = x - c.bandH - c.lowH;
        c.bandL = fL * c.highL + c.bandL;
        c.lowL = fL * c.bandL + c.lowL;
        c.bandH = fH * c.highH + c.bandH;
        c.lowH = fH * c.bandH + c.lowH;
        const double middle = ((c.highL - c.highH) + (c.lowH - c.lowL)) * 0.5;
        c.output[i] = saturate16((middle * gM + gL * c.lowL + gH * c.highH) * c.outputGain);
        c.clip.position += 1;
    }

    // Each channel's filters are one chain of dependent operations per
    // sample; the two channels' chains are independent and overlap when run
    // side by side. The curves are constant, so nothing depends on the order
    // between the channels.
    static void equalise(Channel& left, Channel& right, uint32_t count) {
        if (heldCurves(left) && heldCurves(right)) {
            equaliseHeld(left, right, count);
        } else {
            for (uint32_t i = 0; i < count && left.clip.position < left.clip.totalSamples; ++i) {
                equaliseSample(left, i);
                equaliseSample(right, i);
            }
        }
        settle(left);
        settle(right);
    }

    static bool heldCurves(const Channel& c) {
        for (const Curve& curve : c.curves)
            if (curve.evaluation != &zeroCurveValue) return false;
        return true;
    }

    // equaliseSample's steps with curves that do not move: the parameters
    // once, the states in registers, the outputs converted a block at a time.
    struct Held {
        double fL, fH, gL, gM, gH, outputGain;
        double lowL, bandL, highL, lowH, bandH, highH;
        explicit Held(const Channel& c)
            : outputGain(c.outputGain), lowL(c.lowL), bandL(c.bandL), highL(c.highL), lowH(c.lowH), bandH(c.bandH),
              highH(c.highH) {
            double v[5];
            for (int k = 0; k < 5; ++k) v[k] = c.parameters[k].base + c.parameters[k].range * 0.0;
            fL = v[0], fH = v[1], gL = v[2], gM = v[3], gH = v[4];
        }
        double step(double x) {
            highL = x - bandL - lowL;
            highH = x - bandH - lowH;
            bandL = fL * highL + bandL;
            lowL = fL * bandL + lowL;
            bandH = fH * highH + bandH;
            lowH = fH * bandH + lowH;
            const double middle = ((highL - highH) + (lowH - lowL)) * 0.5;
            return (middle * gM + gL * lowL + gH * highH) * outputGain;
        }
        void store(Channel& c) const {
            c.lowL = lowL, c.bandL = bandL, c.highL = highL, c.lowH = lowH, c.bandH = bandH, c.highH = highH;
        }
    };
    static void equaliseHeld(Channel& left, Channel& right, uint32_t count) {
        if (left.clip.position >= left.clip.totalSamples) return;
        const uint32_t n = std::min(count, left.clip.totalSamples - left.clip.position);
        Held l(left), r(right);
        constexpr uint32_t kBlock = 256;
        double yl[kBlock], yr[kBlock];
        for (uint32_t done = 0; done < n; done += kBlock) {
            const uint32_t part = std::min(kBlock, n - done);
            const int16_t *inL = left.input + done, *inR = right.input + done;
            for (uint32_t i = 0; i < part; ++i) {
                yl[i] = l.step(inL[i]);
                yr[i] = r.step(inR[i]);
            }
            saturate16(yl, left.output + done, part);
            saturate16(yr, right.output + done, part);
        }
        l.store(left);
        r.store(right);
        left.clip.position += n;
        right.clip.position += n;
    }

    // Both filters are stable and absorb settled states (f 0.025 and 0.4,
    // damping 1, constant curves). Each settles by itself: the high one
    // decays about twenty times faster and would otherwise reach subnormal
    // numbers while the low one still rings.
    static void settle(Channel& c) {
        settleStates(c.lowL, c.bandL, c.highL);
        settleStates(c.lowH, c.bandH, c.highH);
    }
    static constexpr std::tuple steps{&equalise};
    static void release(Channel&) {}
};

} // namespace

FX_OPERATOR(FrameLoop<Threeway>, kDeclaration)
