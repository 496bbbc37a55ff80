// Configurations of the time-stretch engine: a factor in percent
// (durationfit), or a length change in steps of two host length steps
// (tempowarp).
#pragma once

#include "stretch_engine.h"

namespace stretch {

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
    c.factorMinimum = lengthPercent / 100.0;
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
    return setGrainChoice(c, grainChoice);
}

} // namespace stretch
