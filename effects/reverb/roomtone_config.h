// roomtone's configure step: eight lines spread above one base delay by
// fixed ratios, feedback and tap level falling geometrically line by line.
#pragma once

#include "multi_delay.h"

// Returns false for control values the engine cannot run with.
inline bool configureRoomtone(MultiDelayChannel& c, int32_t tapLevel, int32_t feedbackPercent, int32_t baseDelayMs) {
    static constexpr double kRatios[7] = {1.49, 1.27, 1.05, 1.19, 1.21, 1.43, 1.57};
    const double t = tapLevel / 500.0;
    const double g = feedbackPercent / 100.0;
    c.outputGain = 1.0;
    c.dryGain = 1.0;
    c.lineCount = 8;
    double d = static_cast<double>(c.sampleRate) * baseDelayMs / 1000.0;
    double power08 = 1.0, power075 = 1.0;
    for (int i = 0; i < 8; ++i) {
        const double a = g * power08;
        if (!multi_delay::setLine(c, i, d, a, a, 1.0 - a, t * power075)) return false;
        if (i < 7) d *= kRatios[i];
        power08 *= 0.8;
        power075 *= 0.75;
    }
    return true;
}
