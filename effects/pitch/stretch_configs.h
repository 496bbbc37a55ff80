// Configurations of the time-stretch engine: a factor in percent
// (durationfit), or a length change in steps of two host length steps
// (tempowarp).
#pragma once

#include "stretch_engine.h"

namespace stretch {

// Bounds on what a stretch may ask for, far outside the sliders: a durationfit
// factor between 0.1 and 10, and at most 2^30 output samples (over six hours
// at 48 kHz), so the engine's 32-bit copy positions cannot overflow.
inline constexpr int32_t kLeastLengthPercent = 10;
inline constexpr int32_t kMostLengthPercent = 1000;
inline constexpr double kMostStretchedSamples = 1 << 30;

inline bool stretchedLengthFits(const StretchChannel& c) {
    return c.clip.totalSamples * c.factorMinimum <= kMostStretchedSamples;
}

inline Setup setGrainChoice(StretchChannel& c, uint32_t grainChoice) {
    if (grainChoice > 1) return Setup::badControl;
    if (grainChoice == 0) {
        setGrain(c.window, c.clip.sampleRate, 25, 0.3);
    } else {
        setGrain(c.window, c.clip.sampleRate, 50, 0.2);
    }
    c.factorCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
    c.factorRange = 0;
    return Setup::ok;
}

inline Setup configureDurationfit(StretchChannel& c, int32_t lengthPercent, uint32_t grainChoice) {
    if (lengthPercent < kLeastLengthPercent || lengthPercent > kMostLengthPercent) return Setup::badControl;
    c.factorMinimum = lengthPercent / 100.0;
    if (!stretchedLengthFits(c)) return Setup::badControl;
    return setGrainChoice(c, grainChoice);
}

// The new length n = totalSamples + 2 × step × change, at least one step.
// The sum is taken in 64 bits and limited to the 32-bit range, so a change
// far outside the slider's range cannot overflow.
inline int32_t changedLength(uint32_t totalSamples, uint16_t lengthStep, int32_t change) {
    int64_t n = int64_t{static_cast<int32_t>(totalSamples)} + toInt32(lengthStep * 2.0 * change);
    if (n < lengthStep) n = lengthStep;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

inline Setup configureTempowarp(StretchChannel& c, uint16_t lengthStep, int32_t change, uint32_t grainChoice) {
    if (c.clip.totalSamples == 0) return Setup::emptyClip;
    const int32_t n = changedLength(c.clip.totalSamples, lengthStep, change);
    c.factorMinimum = static_cast<double>(n) / static_cast<double>(c.clip.totalSamples);
    if (!stretchedLengthFits(c)) return Setup::badControl;
    return setGrainChoice(c, grainChoice);
}

} // namespace stretch
