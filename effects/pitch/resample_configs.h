// The three configurations of the resampling engine: a constant rate in
// percent (unison), a rate swaying with a slow waveform (wobbler), and the
// 78 rpm record-speed conversions (turntable).
#pragma once

#include "frame/declaration.h"
#include "resample_engine.h"

// The streaming loop's lines that unison and turntable share.
inline constexpr LoopLines kResampleOperatorLines{.noFormat = 133,
                                                  .arrays = {145, 146, 147, 148},
                                                  .noSource = 184,
                                                  .noOutputBlock = 166,
                                                  .refused = 198,
                                                  .reallocFailed = 202,
                                                  .tailRefused = 215,
                                                  .tailReallocFailed = 219,
                                                  .finalRefused = 231};

namespace resample {

inline void common(ResampleChannel& c) {
    c.readerOrder = 2.0;
    c.readerKind = READ_LINEAR;
    c.randomSeed = 0;
}

// Rates far outside the sliders are refused: below 10 % the output grows
// past ten times the input (down to the engine's slowest rate, a thousand
// times more), which makes a run effectively endless.
inline constexpr int32_t kLeastRatePercent = 10;
inline constexpr int32_t kMostRatePercent = 1000;
inline constexpr int32_t kMostSwayPercent = 100 - kLeastRatePercent;

inline Setup configureUnison(ResampleChannel& c, int32_t ratePercent) {
    if (ratePercent < kLeastRatePercent || ratePercent > kMostRatePercent) return Setup::badControl;
    common(c);
    c.rateMinimum = c.rateMaximum = ratePercent / 100.0;
    c.rateRange = 0;
    c.rateCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    return Setup::ok;
}

// The rate runs from 1 + depth (waveform at 0) to 1 - depth (waveform at 1).
inline Setup configureWobbler(ResampleChannel& c, int32_t depthPercent, uint32_t waveform, int32_t frequencyTenths) {
    if (waveform > WAVE_TRI || depthPercent < -kMostSwayPercent || depthPercent > kMostSwayPercent)
        return Setup::badControl;
    common(c);
    c.rateMinimum = (depthPercent + 100) / 100.0;
    c.rateMaximum = (100 - depthPercent) / 100.0;
    c.rateRange = c.rateMaximum - c.rateMinimum;
    return makeWaveCurve(c.rateCurve, c.clip.totalSamples, c.clip.sampleRate, static_cast<uint16_t>(waveform),
                         frequencyTenths / 10.0)
               ? Setup::ok
               : Setup::noMemory;
}

// 78/33 and 78/45 as the nearest doubles.
inline constexpr double kRecordRates[2] = {2.3636363636363638, 1.7333333333333334};

inline Setup configureTurntable(ResampleChannel& c, uint32_t conversion) {
    if (conversion > 1) return Setup::badControl;
    common(c);
    c.rateMinimum = c.rateMaximum = kRecordRates[conversion];
    c.rateRange = 0;
    c.rateCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    return Setup::ok;
}

// The output length of a resampling operator: a scratch channel configured
// from the control values as the module configures its own, then one output
// sample counted for every read position below the end of the input.
template <Setup (*Configure)(ResampleChannel&, const ControlValues&)>
int64_t countReadPositions(const ControlValues& values, uint32_t sampleRate, uint32_t clipSamples,
                           uint64_t inputSamples) {
    ResampleChannel c{};
    c.clip.sampleRate = sampleRate;
    c.clip.totalSamples = clipSamples;
    if (Configure(c, values) != Setup::ok) return -1;
    const uint64_t length = resampledLength(c, inputSamples);
    releaseMemory(c.rateCurve.parameters);
    return static_cast<int64_t>(length);
}

} // namespace resample
