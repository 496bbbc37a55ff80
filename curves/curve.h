// Curves: time-varying parameters of an effect. A curve is a function of the
// sample position within the clip, normally between 0 and 1; an effect stores
// a working parameter as base + depth × curve value and evaluates the curve
// once per sample, in position order.
//
//   kind 0  constant zero
//   kind 1  power ramp (p / T)^exponent
//   kind 2  low-frequency waveform: Saw Sin Sqr Tri, or random Rnd SRnd
//   kind 3  breakpoint line
//   kind 4  envelope read from another sample source
//
// setupCurve selects the evaluation from the kind and the parameter record;
// a kind or option it does not know selects the constant zero, so a curve is
// always safe to evaluate.
#pragma once

#include <cstdint>

using CurveEvaluation = double (*)(uint32_t position, uint32_t totalSamples, void* parameters);

struct Curve {
    uint16_t kind;
    CurveEvaluation evaluation;
    uint32_t totalSamples;
    uint32_t sampleRate;
    void* parameters; // kind-specific, owned by the effect
};

enum CurveKind : uint16_t { CURVE_ZERO = 0, CURVE_RAMP = 1, CURVE_WAVE = 2, CURVE_BREAKPOINTS = 3, CURVE_ENVELOPE = 4 };
enum Waveform : uint16_t { WAVE_SAW = 0, WAVE_SIN = 1, WAVE_SQR = 2, WAVE_TRI = 3, WAVE_RND = 4, WAVE_SRND = 5 };

// Kind 1: the exponent.
struct RampParams {
    double exponent;
};

// Kind 2: 96 bytes, created zero-filled by the effect.
struct WaveParams {
    uint16_t waveform;
    char frequencyText[26];      // "%8.5f Hz", a note name, a time, "sv" samples or a share of the clip
    char phaseText[28];          // an angle, for the periodic waveforms
    double phaseOrValue;         // start phase in radians, or the current random value
    double incrementOrCountdown; // phase advance per sample, or samples to the next random value
    double period;               // samples per random value
    double nextValue;            // SRnd: the value being glided to
    double step;                 // SRnd: next value - value
};
static_assert(sizeof(WaveParams) == 96);

inline constexpr int kMaxBreakpoints = 20;

// Kind 3: points at shares of the clip (ascending), values between them
// joined by straight lines.
struct BreakpointParams {
    uint8_t count;
    uint8_t segment;
    float slope;
    float segmentStartTime;
    float segmentStartValue;
    float times[kMaxBreakpoints];
    float values[kMaxBreakpoints];
};

// Kind 4 reads another sample source: per channel an array of `length`
// 16-bit samples.
struct SampleSource {
    const int16_t* channels[2];
    uint32_t length;
};

enum EnvelopeSource : uint8_t { ENVELOPE_NORMAL = 0, ENVELOPE_ABSOLUT = 1, ENVELOPE_AMP = 2, ENVELOPE_FRQ = 3 };
enum EnvelopeRepetition : uint8_t { ENVELOPE_SINGLE = 0, ENVELOPE_REPEAT = 1, ENVELOPE_STRETCH = 2 };
enum EnvelopeMethod : uint8_t { FRQ_MAX_DECAY = 0, FRQ_PEAK_SEARCH = 1 };

struct FollowerState {
    double envelope, decay, gain; // amplitude follower
    uint32_t lastIndex;           // frequency follower
    double period;
    uint32_t previousLevel;
    uint8_t falling;
    uint8_t armed;
};

struct EnvelopeParams {
    uint8_t source;
    uint8_t repetition;
    uint8_t method;
    uint8_t channel;
    const SampleSource* samples;
    FollowerState* follower;
};

// Selects and prepares the evaluation. Runs after kind, totalSamples,
// sampleRate and the parameter record are in place, and again when they
// change. Random waveforms draw their first two values here.
void setupCurve(Curve& curve);

// The evaluation of every curve that stays at zero.
double zeroCurveValue(uint32_t position, uint32_t totalSamples, void* parameters);

// The evaluation of a random hold: a new value every period, drawn when the
// countdown to it has run out.
double randomHold(uint32_t position, uint32_t totalSamples, void* parameters);

// A random hold between its draws: true, with the value it holds, after one
// step of its countdown; false when the next step draws.
inline bool holdsValue(WaveParams& w, double& value) {
    if (!(w.incrementOrCountdown > 0)) return false;
    w.incrementOrCountdown -= 1;
    value = w.phaseOrValue;
    return true;
}

// Most parameters do not move: their zero curve is answered here, without
// the call through the pointer, and so is a random hold between its draws.
inline double evaluateCurve(Curve& curve, uint32_t position, uint32_t totalSamples) {
    if (curve.evaluation == &zeroCurveValue) return 0.0;
    if (double held; curve.evaluation == &randomHold && holdsValue(*static_cast<WaveParams*>(curve.parameters), held))
        return held;
    return curve.evaluation(position, totalSamples, curve.parameters);
}

// A curve as a loop evaluates it sample by sample, in position order. A
// random hold's countdown and value stay in registers: between its draws a
// value costs a comparison and a subtraction, not a round trip through the
// curve's record that the next sample would wait on. The record is brought
// up to date before a draw and when the loop ends; the loop's generator (a
// LoopRandom) is lent for the draw.
class LoopCurve {
public:
    explicit LoopCurve(Curve& curve)
        : curve_(curve), hold_(curve.evaluation == &randomHold ? static_cast<WaveParams*>(curve.parameters) : nullptr) {
        if (hold_ != nullptr) takeHold();
    }
    LoopCurve(const LoopCurve&) = delete;
    LoopCurve& operator=(const LoopCurve&) = delete;
    ~LoopCurve() {
        if (hold_ != nullptr) hold_->incrementOrCountdown = countdown_;
    }

    // evaluateCurve's value.
    template <class Random>
    double at(uint32_t position, uint32_t totalSamples, Random& random) {
        if (curve_.evaluation == &zeroCurveValue) return 0.0;
        if (hold_ != nullptr) {
            if (countdown_ > 0) { // holdsValue's step
                countdown_ -= 1;
                return value_;
            }
            hold_->incrementOrCountdown = countdown_;
        }
        random.lend();
        const double value = curve_.evaluation(position, totalSamples, curve_.parameters);
        random.take();
        if (hold_ != nullptr) takeHold();
        return value;
    }

    // True when the next n values are the one held, with no draw among
    // them: a random hold whose countdown lasts them out.
    bool holdsFor(uint32_t n) const { return hold_ != nullptr && countdown_ >= n; }
    double heldValue() const { return value_; }
    // Those n values at once. The countdown is at least n, so every step of
    // one subtracts from at least 1 and is exact, as the single subtraction is.
    void skipHeld(uint32_t n) { countdown_ -= n; }

private:
    void takeHold() {
        countdown_ = hold_->incrementOrCountdown;
        value_ = hold_->phaseOrValue;
    }

    Curve& curve_;
    WaveParams* hold_;
    double countdown_ = 0, value_ = 0;
};

// ---- Values a block at a time ----------------------------------------------
//
// A periodic waveform's value depends on its position alone, and effects ask
// for the same values more than once: both channels of a pair follow the
// same wave, and so do a phaser's four voices. Each sin (or wrap) is worth
// computing once. A window holds a block of a curve's values at consecutive
// positions; blocks are kept, by wave and first position, in a small store
// shared by the module's instances, so the second request for a block is a
// copy instead of kCurveBlock evaluations. The store is taken with a
// try-lock: an instance that finds it busy computes its block itself, so no
// instance ever waits, and every value is the evaluation's own result.

inline constexpr uint32_t kCurveBlock = 256;

// The values of one block, kept by an effect for as long as its curve holds.
struct CurveWindow {
    uint32_t first = 0;
    uint32_t count = 0; // 0: nothing held
    double values[kCurveBlock];
};

// How many blocks of periodic waveforms this thread has put into windows:
// tests count the refills a run of small calls makes.
uint64_t windowRefills();

// The curve's value at `position` when the window does not hold it: a
// periodic waveform fills the window with the aligned block around it; any
// other curve is evaluated for this call alone, since its values depend on
// the order of the calls (random draws, followers, breakpoint segments).
double refillWindow(CurveWindow& window, Curve& curve, uint32_t position, uint32_t totalSamples);

// What evaluateCurve gives, read through a window.
inline double windowValue(CurveWindow& window, Curve& curve, uint32_t position, uint32_t totalSamples) {
    if (curve.evaluation == &zeroCurveValue) return 0.0;
    if (position - window.first < window.count) return window.values[position - window.first];
    return refillWindow(window, curve, position, totalSamples);
}

// True when the curve's values depend on the position alone (zero, the
// periodic waveforms): such curves may be read in any order.
bool positionOnly(const Curve& curve);

// True when two curves give the same value at every position: position-only
// curves of one waveform with the same increment and phase, bit for bit.
bool sameValues(const Curve& a, const Curve& b);

// The values windowValue gives at positions first … first + count - 1, into
// `values`. For a curve that is not positionOnly the values are evaluated in
// position order, so a caller batches at most one such curve where several
// were evaluated sample by sample.
void windowValues(CurveWindow& window, Curve& curve, uint32_t first, uint32_t count, uint32_t totalSamples,
                  double* values);

// base + range × the curve's values at positions first … first + count - 1:
// a parameter that follows its curve, a block at a time.
inline void parameterValues(CurveWindow& window, Curve& curve, double base, double range, uint32_t first,
                            uint32_t count, uint32_t totalSamples, double* values) {
    if (curve.evaluation == &zeroCurveValue) { // a parameter that does not move: one value, computed once
        const double value = base + range * 0.0;
        for (uint32_t i = 0; i < count; ++i) values[i] = value;
        return;
    }
    windowValues(window, curve, first, count, totalSamples, values);
    for (uint32_t i = 0; i < count; ++i) values[i] = base + range * values[i];
}

// A constant-zero curve over a clip: a parameter that does not move.
constexpr Curve zeroCurve(uint32_t totalSamples, uint32_t sampleRate) {
    return Curve{CURVE_ZERO, nullptr, totalSamples, sampleRate, nullptr};
}

inline constexpr char kZeroPhase[] = "0.0 \xB0";

// Makes `curve` a low-frequency waveform over a clip with a new zero-filled
// record (owned by the curve's user): the frequency as notation text, or in
// Hz written as the effects write it ("%8.5f Hz"). False, with the curve
// unchanged, when the record cannot be had.
bool makeWaveCurve(Curve& curve, uint32_t totalSamples, uint32_t sampleRate, uint16_t waveform,
                   const char* frequencyText, const char* phaseText = kZeroPhase);
bool makeWaveCurve(Curve& curve, uint32_t totalSamples, uint32_t sampleRate, uint16_t waveform, double hertz,
                   const char* phaseText = kZeroPhase);

// The waveform frequency text the effects write for a frequency in Hz.
void writeFrequencyText(WaveParams& wave, double hertz);
