/*
 * Curves map a sample position p and a total t to a value, through one evaluation function per
 * curve. setupCurve must run first: it picks that function for the kind (ramp, wave, breakpoints
 * or envelope), reads the wave's texts and resets the state record. Random waves, breakpoints and
 * envelope followers write their records on every call, so they must be called once per sample
 * with rising positions. The four position-only waves can instead be computed a block of
 * kCurveBlock at a time into a CurveWindow. Those blocks go through a store of 64 blocks shared by
 * all threads and guarded by a try-lock flag, and windowValues copies any range out of the window.
 */
#include "curve.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "frame/runtime.h"
#include "math/crmath.h"
#include "notation.h"

// Every failed setup and every unknown kind falls back to this function; positionOnly and
// windowValues compare against it to write zeros directly.
double zeroCurveValue(uint32_t, uint32_t, void*) { return 0.0; }

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
// A period in milliseconds: 2π × 1000 over (period × rate) radians per sample.
constexpr double kTwoPiPerMillisecond = kTwoPi * 1000;
static_assert(kTwoPiPerMillisecond == 6283.185307179586);

// x - k × 2π with k the low 32 bits of trunc(x ÷ 2π), as an unsigned value.
double wrapTurn(double x) {
    // Example: x = 7.0 gives 7 ÷ 2π ≈ 1.11, so k = 1 and the result is 7 − 6.283 ≈ 0.717.
    const auto k = static_cast<uint32_t>(static_cast<uint64_t>(toInt64(x / kTwoPi)));
    return x - static_cast<double>(k) * kTwoPi;
}

// Example: p = 250 and t = 1000 give 0.25.
double linearRamp(uint32_t p, uint32_t t, void*) { return static_cast<double>(p) / static_cast<double>(t); }

double powerRamp(uint32_t p, uint32_t t, void* parameters) {
    const double share = static_cast<double>(p) / static_cast<double>(t);
    if (share == 0.0) return 0.0;
    // Computes share^exponent as exp(log(share) × exponent); share 0 is returned early because
    // log(0) is not finite. Example: share 0.25 with exponent 2 gives 0.0625.
    return crmath::exp(crmath::log(share) * static_cast<RampParams*>(parameters)->exponent);
}

double phaseAt(uint32_t p, const WaveParams& w) {
    // For the four periodic waveforms, setupWave has stored the radians per sample in
    // incrementOrCountdown and the start phase in radians in phaseOrValue.
    return static_cast<double>(p) * w.incrementOrCountdown + w.phaseOrValue;
}

double saw(uint32_t p, uint32_t, void* parameters) {
    // The wrapped phase over 2π, a rising ramp from 0 up to just under 1 on each turn.
    return wrapTurn(phaseAt(p, *static_cast<WaveParams*>(parameters))) / kTwoPi;
}

double sine(uint32_t p, uint32_t, void* parameters) {
    // Scales the sine from [−1, 1] to [0, 1].
    return crmath::sin(phaseAt(p, *static_cast<WaveParams*>(parameters))) * 0.5 + 0.5;
}

double square(uint32_t p, uint32_t, void* parameters) {
    // 0 through the first half turn, 1 through the second.
    return wrapTurn(phaseAt(p, *static_cast<WaveParams*>(parameters))) < kPi ? 0.0 : 1.0;
}

double triangle(uint32_t p, uint32_t, void* parameters) {
    const double y = wrapTurn(phaseAt(p, *static_cast<WaveParams*>(parameters)));
    // Rises from 0 to 1 over the first half turn and falls back over the second. Example: a phase
    // of π/2 gives 0.5, and so does 3π/2.
    return y < kPi ? y / kPi : (kTwoPi - y) / kPi;
}

double randomValue() { return processRand() / 32767.0; }

} // namespace

double randomHold(uint32_t, uint32_t, void* parameters) {
    auto& w = *static_cast<WaveParams*>(parameters);
    // The position is ignored: each call counts as one sample. When holdsValue reports no held
    // value, the period is added to what is left of the countdown rather than replacing it, so a
    // fractional period's remainder carries into the next hold.
    if (double held; holdsValue(w, held)) return held;
    w.incrementOrCountdown = w.period + w.incrementOrCountdown;
    w.phaseOrValue = randomValue();
    return w.phaseOrValue;
}

namespace {

double randomGlide(uint32_t, uint32_t, void* parameters) {
    auto& w = *static_cast<WaveParams*>(parameters);
    // phaseOrValue is the segment's start and nextValue its target. Each call takes one off the
    // countdown and moves the share 1 − countdown ÷ period of the way. Example: period 4 gives
    // 0.25, 0.5, 0.75 and 1 of step.
    if (w.incrementOrCountdown > 0) {
        w.incrementOrCountdown -= 1;
        return w.phaseOrValue + (1 - w.incrementOrCountdown / w.period) * w.step;
    }
    // Once the countdown is spent, the reached target becomes the new start and a new target is
    // drawn.
    w.incrementOrCountdown = w.period + w.incrementOrCountdown;
    w.phaseOrValue = w.nextValue;
    w.nextValue = randomValue();
    w.step = w.nextValue - w.phaseOrValue;
    return w.phaseOrValue;
}

// ---- The block store ----------------------------------------------------------

// The waves whose value is a function of the position alone.
template <CurveEvaluation Wave>
void fillBlock(double* values, uint32_t first, const WaveParams& wave) {
    auto* parameters = const_cast<WaveParams*>(&wave); // read only: the waves do not write their record
    // Each position's value is independent of the others, so a block can be filled from any
    // aligned first position.
    for (uint32_t k = 0; k < kCurveBlock; ++k) values[k] = Wave(first + k, 0, parameters);
}

// The sine wave's block: the phases as sine() forms them, then their sines
// together (the same correctly rounded values, several at a time).
void fillSineBlock(double* values, uint32_t first, const WaveParams& wave) {
    for (uint32_t k = 0; k < kCurveBlock; ++k) values[k] = phaseAt(first + k, wave);
    // Writes in place: the phases in values are replaced by their sines.
    crmath::sinOfEach(values, values, kCurveBlock);
    for (uint32_t k = 0; k < kCurveBlock; ++k) values[k] = values[k] * 0.5 + 0.5;
}

using BlockFill = void (*)(double*, uint32_t, const WaveParams&);

// Only the four position-only waves can be filled ahead of time. Null means the curve must be
// evaluated one call at a time, because its evaluation writes state or reads other data.
BlockFill blockFill(CurveEvaluation evaluation) {
    if (evaluation == saw) return fillBlock<saw>;
    if (evaluation == sine) return fillSineBlock;
    if (evaluation == square) return fillBlock<square>;
    if (evaluation == triangle) return fillBlock<triangle>;
    return nullptr;
}

// A block is known by its wave (evaluation, increment and start phase, bit
// for bit) and its first position.
struct BlockKey {
    CurveEvaluation evaluation;
    // Stored as bit patterns, so keys match only for identical doubles; 0.0 and −0.0 count as
    // different.
    uint64_t increment, phase;
    uint32_t first;
    bool operator==(const BlockKey&) const = default;
};

struct StoredBlock {
    BlockKey key;
    // Static storage starts at false, so an unused place never matches a key.
    bool filled;
    double values[kCurveBlock];
};

// Enough for a video frame's blocks of a few waves; consecutive blocks of
// one wave go to consecutive places.
constexpr uint32_t kStoredBlocks = 64;
// Shared by every thread (not thread_local); only the holder of storeBusy reads or writes it.
StoredBlock storedBlocks[kStoredBlocks];
// Used as a try-lock: a caller that finds it set fills its own window instead of waiting.
std::atomic_flag storeBusy = ATOMIC_FLAG_INIT;

// The key of a position-only wave's block from `first`.
BlockKey blockKey(const Curve& curve, uint32_t first) {
    // Assumes a wave curve: parameters must point to a WaveParams.
    const auto& wave = *static_cast<const WaveParams*>(curve.parameters);
    return {curve.evaluation, std::bit_cast<uint64_t>(wave.incrementOrCountdown),
            std::bit_cast<uint64_t>(wave.phaseOrValue), first};
}

StoredBlock& storePlace(const BlockKey& key) {
    // Mixes increment and phase; the top 6 bits of the product pick a base place from 0 to 63. The
    // block index is added to it, so block 3 of a wave whose base is 10 goes to place 13.
    // Different waves may share a place, and the key check on lookup catches that.
    const uint64_t wave = (key.increment ^ (key.phase * 31)) * 0x9E3779B97F4A7C15u;
    return storedBlocks[(static_cast<uint32_t>(wave >> 58) + key.first / kCurveBlock) % kStoredBlocks];
}

// A notation text converted to `target` and read back, so that the result
// carries exactly the digits the written form has.
double convertedNumber(const char* text, ValueNotation type, uint8_t target) {
    char written[kNotationBuffer];
    // kNotationBuffer sizes the converted text.
    convertNotation(written, sizeof written, text, type, target);
    return readNumber(written);
}

// The waveform's frequency text in samples per cycle (or per random value),
// by the four ways it may be written.
struct Rate {
    enum { hertz, share, samples, milliseconds } form;
    double value;
};

Rate readRate(const WaveParams& w) {
    // Tries the frequency notation first: class 0 is read as a plain number, other classes go
    // through notationValue. Failing that, a text that is not a time is taken as a share of the
    // curve's length. A sample count is read as written, and any other time unit is converted to
    // milliseconds.
    const uint8_t frequencyClass = classifyNotation(w.frequencyText, ValueNotation::frequency);
    if (frequencyClass != kUnrecognised) {
        const double hz = frequencyClass == 0 ? readNumber(w.frequencyText)
                                              : notationValue(w.frequencyText, ValueNotation::frequency);
        return {Rate::hertz, hz};
    }
    const uint8_t timeClass = classifyNotation(w.frequencyText, ValueNotation::time);
    if (timeClass == kUnrecognised)
        return {Rate::share, convertedNumber(w.frequencyText, ValueNotation::repeats, unitClass(RepeatsUnit::share))};
    if (timeClass == unitClass(TimeUnit::samples)) return {Rate::samples, readNumber(w.frequencyText)};
    return {Rate::milliseconds,
            convertedNumber(w.frequencyText, ValueNotation::time, unitClass(TimeUnit::milliseconds))};
}

CurveEvaluation setupWave(Curve& c) {
    auto* w = static_cast<WaveParams*>(c.parameters);
    if (w == nullptr) return zeroCurveValue;
    static constexpr CurveEvaluation kWaves[] = {saw, sine, square, triangle, randomHold, randomGlide};
    // kWaves is indexed by the waveform number, so its order must follow the waveform numbers;
    // numbers past WAVE_SRND give the zero curve.
    if (w->waveform > WAVE_SRND) return zeroCurveValue;
    const Rate rate = readRate(*w);
    const double sampleRate = c.sampleRate, total = c.totalSamples;
    if (w->waveform <= WAVE_TRI) {
        w->phaseOrValue = convertedNumber(w->phaseText, ValueNotation::angle, unitClass(AngleUnit::radians));
        switch (rate.form) {
        // Examples at 44100 Hz: 1 Hz gives 2π ÷ 44100 ≈ 1.42e-4 radians per sample; a share of 0.5
        // of 44100 samples gives one turn per 22050 samples; 10 ms gives 6283.19 ÷ 441000 ≈
        // 0.0142, one turn per 441 samples.
        case Rate::hertz: w->incrementOrCountdown = rate.value * kTwoPi / sampleRate; break;
        case Rate::share: w->incrementOrCountdown = kTwoPi / (rate.value * total); break;
        case Rate::samples: w->incrementOrCountdown = kTwoPi / rate.value; break;
        case Rate::milliseconds: w->incrementOrCountdown = kTwoPiPerMillisecond / (rate.value * sampleRate); break;
        }
    } else {
        switch (rate.form) {
        // The random waves need a period in samples instead: 1 Hz at 44100 Hz gives 44100, and 10
        // ms gives 441.
        case Rate::hertz: w->period = sampleRate / rate.value; break;
        case Rate::share: w->period = rate.value * total; break;
        case Rate::samples: w->period = rate.value; break;
        case Rate::milliseconds: w->period = rate.value * sampleRate / 1000; break;
        }
        // The current value, its target and their difference are drawn now, so the first glide has
        // a target; the countdown starts at a full period.
        w->phaseOrValue = randomValue();
        w->nextValue = randomValue();
        w->step = w->nextValue - w->phaseOrValue;
        w->incrementOrCountdown = w->period;
    }
    return kWaves[w->waveform];
}

// Breakpoints: past the last point the last value holds; a segment of zero
// length has slope 0.
double breakpoints(uint32_t p, uint32_t t, void* parameters) {
    // Point times are shares of t, scaled and truncated to positions. Example: times {0, 0.5},
    // values {0, 1}, t = 1000. At p = 0 segment 0 starts and the slope becomes 2, so p = 250 gives
    // 0.5. At p = 500 the last point is passed, the slope becomes 0 and the value holds at 1.
    auto& b = *static_cast<BreakpointParams*>(parameters);
    const auto tf = static_cast<float>(t);
    // Clamped so that a count beyond kMaxBreakpoints never indexes past the arrays.
    const int count = b.count < kMaxBreakpoints ? b.count : kMaxBreakpoints;
    auto reached = [&](int segment) {
        return static_cast<double>(p) >= std::trunc(static_cast<double>(b.times[segment] * tf));
    };
    if (b.segment < count && reached(b.segment)) {
        // Passes every point already reached, several at once when points share a time or
        // positions jump ahead. The segment index only ever advances.
        while (b.segment < count) {
            b.segmentStartTime = b.times[b.segment];
            b.segmentStartValue = b.values[b.segment];
            b.segment += 1;
            if (b.segment < count && !reached(b.segment)) break;
        }
        const bool open = b.segment < count && b.times[b.segment] != b.segmentStartTime;
        b.slope = open ? (b.values[b.segment] - b.segmentStartValue) / (b.times[b.segment] - b.segmentStartTime) : 0.0f;
    }
    return (static_cast<double>(p) / static_cast<double>(t) - b.segmentStartTime) * b.slope + b.segmentStartValue;
}

// The envelope source sample for position p, by the repetition.
struct SourceSample {
    bool present;
    double value;
    uint32_t index;
};

SourceSample sourceSample(const EnvelopeParams& e, uint32_t p, uint32_t t) {
    // Repeat wraps with p % length, which relies on setupEnvelope having rejected an empty source.
    // Stretch maps 0..t linearly onto 0..length − 1 and interpolates. Example: length 5, t = 8, p
    // = 3 give c = 1.5, the mean of s[1] and s[2]. The index is returned for the period
    // measurement.
    const int16_t* s = e.samples->channels[e.channel];
    const uint32_t length = e.samples->length;
    switch (e.repetition) {
    case ENVELOPE_SINGLE:
        if (p < length) return {true, static_cast<double>(s[p]), p};
        return {false, 0.0, p};
    case ENVELOPE_REPEAT: {
        const uint32_t i = p % length;
        return {true, static_cast<double>(s[i]), i};
    }
    default: {
        const double c = t == 0 ? 0.0 : static_cast<double>(length - 1) * p / t;
        const uint32_t i = std::min<uint32_t>(toUint32(c), length - 1);
        const double f = c - i;
        const int16_t next = i + 1 < length ? s[i + 1] : s[i];
        return {true, (1 - f) * s[i] + f * next, i};
    }
    }
}

double envelopeNormal(uint32_t p, uint32_t t, void* parameters) {
    const SourceSample s = sourceSample(*static_cast<EnvelopeParams*>(parameters), p, t);
    // Maps a 16-bit sample to [0, 1): −32768 gives 0 and 32767 gives about 0.99998; no sample
    // gives the middle, 0.5.
    return s.present ? s.value / 65536 + 0.5 : 0.5;
}

double envelopeAbsolute(uint32_t p, uint32_t t, void* parameters) {
    const SourceSample s = sourceSample(*static_cast<EnvelopeParams*>(parameters), p, t);
    // Magnitude over 32768, so −32768 gives 1.0; no sample gives 0.
    return s.present ? std::abs(s.value) / 32768 : 0.0;
}

double envelopeAmplitude(uint32_t p, uint32_t t, void* parameters) {
    auto& e = *static_cast<EnvelopeParams*>(parameters);
    const SourceSample s = sourceSample(e, p, t);
    const double x = s.present ? std::abs(s.value) : 0.0;
    FollowerState& f = *e.follower;
    // Rises at once to a larger input; otherwise it moves 0.05% of the way toward the input each
    // sample. Example: envelope 1000 with input 0 gives 999.5.
    f.envelope = x > f.envelope ? x : f.decay * f.envelope + f.gain * x;
    return f.envelope / 32768;
}

double envelopeMaxDecay(uint32_t p, uint32_t t, void* parameters) {
    auto& e = *static_cast<EnvelopeParams*>(parameters);
    const SourceSample s = sourceSample(e, p, t);
    FollowerState& f = *e.follower;
    uint32_t level = 0;
    if (s.present) {
        // Stretch takes the signed sample into 16 unsigned bits; the other repetitions take its
        // magnitude.
        level = e.repetition == ENVELOPE_STRETCH ? static_cast<uint16_t>(toInt32(s.value))
                                                 : static_cast<uint16_t>(toInt32(std::abs(s.value)));
    }
    // A fall followed by a rise marks a new cycle, and the period is the index distance between
    // such rises. Example: rises at indices 120 and 170 give period 50, so the result is 0.04.
    // Under Repeat, an index at or below the last one means the source wrapped, and the current
    // index is used as the period.
    if (!f.falling) {
        if (level < f.previousLevel) f.falling = 1;
    } else if (level > f.previousLevel) {
        const bool wrapped = e.repetition == ENVELOPE_REPEAT && f.lastIndex >= s.index;
        f.period = wrapped ? s.index : static_cast<double>(s.index) - static_cast<double>(f.lastIndex);
        f.lastIndex = s.index;
        f.falling = 0;
    }
    f.previousLevel = level;
    return 2 / f.period;
}

// The peak search follows no level: it gives twice the inverse period.
double envelopePeakSearch(uint32_t, uint32_t, void* parameters) {
    const auto& e = *static_cast<EnvelopeParams*>(parameters);
    // With the period setupEnvelope gives, this returns 2 ÷ 100 = 0.02.
    return 2 / e.follower->period;
}

CurveEvaluation setupEnvelope(Curve& c) {
    auto* e = static_cast<EnvelopeParams*>(c.parameters);
    if (e == nullptr || e->samples == nullptr || e->repetition > ENVELOPE_STRETCH) return zeroCurveValue;
    // Only channel 0 is read, and only it is checked for null below.
    e->channel = 0;
    // Repeat and Stretch read inside the source: it must hold a sample.
    if (e->repetition != ENVELOPE_SINGLE && e->samples->length == 0) return zeroCurveValue;
    if (e->samples->channels[0] == nullptr) return zeroCurveValue;
    switch (e->source) {
    case ENVELOPE_NORMAL: return envelopeNormal;
    case ENVELOPE_ABSOLUT: return envelopeAbsolute;
    case ENVELOPE_AMP:
        // Decay and gain sum to 1, so a constant input x brings the envelope to x.
        if (e->method != 0 || e->follower == nullptr) return zeroCurveValue;
        e->follower->envelope = 0;
        e->follower->decay = 0.9995;
        e->follower->gain = 1 - 0.9995;
        return envelopeAmplitude;
    case ENVELOPE_FRQ:
        if (e->method > FRQ_PEAK_SEARCH || e->follower == nullptr) return zeroCurveValue;
        e->follower->lastIndex = 0;
        // A start period of 100, so that 2 ÷ period is finite before a first cycle has been
        // measured.
        e->follower->period = 100;
        e->follower->previousLevel = 0;
        e->follower->falling = 0;
        e->follower->armed = 0;
        return e->method == FRQ_MAX_DECAY ? envelopeMaxDecay : envelopePeakSearch;
    default: return zeroCurveValue;
    }
}

} // namespace

void setupCurve(Curve& c) {
    // Set first, so that every early return leaves a callable evaluation. Calling setupCurve again
    // is what restarts a stateful curve.
    c.evaluation = zeroCurveValue;
    switch (c.kind) {
    case CURVE_RAMP: {
        const auto* ramp = static_cast<RampParams*>(c.parameters);
        if (ramp == nullptr) return;
        // Exponents within 1e-4 of 1 take the plain division and skip exp and log.
        c.evaluation = ramp->exponent >= 0.9999 && ramp->exponent <= 1.0001 ? linearRamp : powerRamp;
        return;
    }
    case CURVE_WAVE: c.evaluation = setupWave(c); return;
    case CURVE_BREAKPOINTS:
        if (auto* b = static_cast<BreakpointParams*>(c.parameters)) {
            // Restarts at the first point; without this a reused record would continue from its
            // old segment.
            b->segment = 0;
            b->slope = 0;
            c.evaluation = breakpoints;
        }
        return;
    case CURVE_ENVELOPE: c.evaluation = setupEnvelope(c); return;
    default: return;
    }
}

namespace {

WaveParams* newWave(uint16_t waveform, const char* phaseText) {
    // The record is zeroed, so strncpy with size − 1 leaves the last byte 0 and the text
    // terminated even when it is cut.
    auto* wave = static_cast<WaveParams*>(allocateZeroed(sizeof(WaveParams)));
    if (wave == nullptr) return nullptr;
    wave->waveform = waveform;
    std::strncpy(wave->phaseText, phaseText, sizeof wave->phaseText - 1);
    return wave;
}

} // namespace

bool makeWaveCurve(Curve& curve, uint32_t totalSamples, uint32_t sampleRate, uint16_t waveform,
                   const char* frequencyText, const char* phaseText) {
    WaveParams* wave = newWave(waveform, phaseText);
    if (wave == nullptr) return false;
    std::strncpy(wave->frequencyText, frequencyText, sizeof wave->frequencyText - 1);
    // The evaluation stays null until setupCurve is called on the curve.
    curve = Curve{CURVE_WAVE, nullptr, totalSamples, sampleRate, wave};
    return true;
}

bool makeWaveCurve(Curve& curve, uint32_t totalSamples, uint32_t sampleRate, uint16_t waveform, double hertz,
                   const char* phaseText) {
    WaveParams* wave = newWave(waveform, phaseText);
    if (wave == nullptr) return false;
    // The number is written as text, so it is read back by the same path as a typed frequency.
    writeFrequencyText(*wave, hertz);
    curve = Curve{CURVE_WAVE, nullptr, totalSamples, sampleRate, wave};
    return true;
}

void writeFrequencyText(WaveParams& wave, double hertz) {
    // "%8.5f Hz", cut to the field.
    char text[kNotationBuffer];
    // The buffer size less 3 leaves room for " Hz". Example: 1 Hz gives " 1.00000 Hz"; strnlen
    // then cuts the text to what frequencyText holds.
    formatFixed(text, sizeof text - 3, hertz, 8, 5, false, false);
    std::strcat(text, " Hz");
    const size_t length = strnlen(text, sizeof wave.frequencyText - 1);
    std::memcpy(wave.frequencyText, text, length);
    wave.frequencyText[length] = 0;
}

namespace {
// Counted per thread; windowRefills reads the calling thread's count.
thread_local uint64_t refills = 0;
} // namespace

uint64_t windowRefills() { return refills; }

double refillWindow(CurveWindow& window, Curve& curve, uint32_t position, uint32_t totalSamples) {
    const BlockFill fill = blockFill(curve.evaluation);
    // A curve without a block fill is evaluated directly, and the window is left as it is.
    if (fill == nullptr) return curve.evaluation(position, totalSamples, curve.parameters);
    refills += 1;
    const auto& wave = *static_cast<const WaveParams*>(curve.parameters);
    // Rounds down to a multiple of kCurveBlock, which the mask only does when kCurveBlock is a
    // power of two.
    window.first = position & ~(kCurveBlock - 1);
    window.count = kCurveBlock;
    // If another thread holds the store, fill the window privately. Otherwise reuse the stored
    // block when its key matches, refill the place when it does not, copy the block out and
    // release. The acquire/release pair orders the place's writes for the next holder.
    if (storeBusy.test_and_set(std::memory_order_acquire)) {
        fill(window.values, window.first, wave);
    } else {
        const BlockKey key = blockKey(curve, window.first);
        StoredBlock& stored = storePlace(key);
        if (!stored.filled || !(stored.key == key)) {
            fill(stored.values, window.first, wave);
            stored.key = key;
            stored.filled = true;
        }
        std::memcpy(window.values, stored.values, sizeof window.values);
        storeBusy.clear(std::memory_order_release);
    }
    return window.values[position - window.first];
}

bool positionOnly(const Curve& curve) {
    // True when the value depends on the position alone: the zero curve or one of the
    // block-fillable waves.
    return curve.evaluation == &zeroCurveValue || blockFill(curve.evaluation) != nullptr;
}

bool sameValues(const Curve& a, const Curve& b) {
    // Curves that write state never count as the same, even with equal parameters.
    if (a.evaluation != b.evaluation || !positionOnly(a)) return false;
    // Key 0 compares evaluation, increment and phase bit for bit; the block position plays no
    // part.
    return a.evaluation == &zeroCurveValue || blockKey(a, 0) == blockKey(b, 0);
}

void windowValues(CurveWindow& window, Curve& curve, uint32_t first, uint32_t count, uint32_t totalSamples,
                  double* values) {
    // The zero curve and the stateful curves bypass the window: zeros directly, or one call per
    // position in order.
    if (curve.evaluation == &zeroCurveValue) {
        std::fill_n(values, count, 0.0);
        return;
    }
    if (blockFill(curve.evaluation) == nullptr) {
        for (uint32_t i = 0; i < count; ++i) values[i] = curve.evaluation(first + i, totalSamples, curve.parameters);
        return;
    }
    for (uint32_t done = 0; done < count;) {
        const uint32_t position = first + done;
        // The unsigned difference also wraps for positions before window.first, so going backwards
        // triggers a refill too.
        if (position - window.first >= window.count) refillWindow(window, curve, position, totalSamples);
        const uint32_t offset = position - window.first;
        // Copies up to the window's end, then loops to refill for the rest of the range.
        const uint32_t part = std::min(count - done, window.count - offset);
        std::memcpy(values + done, window.values + offset, part * sizeof(double));
        done += part;
    }
}
