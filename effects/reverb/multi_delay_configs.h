// The three configurations of the multi-delay engine. Each turns control
// values into line lengths and coefficients; false for values the engine
// cannot run with (a length below 0 or too long, a diffusion of -1, a choice
// outside its table).
#pragma once

#include <cmath>

#include "math/crmath.h"
#include "multi_delay.h"

// roomtone: eight lines spread above one base delay by fixed ratios, feedback
// and tap level falling geometrically line by line, dry signal at full level.
inline bool configureRoomtone(MultiDelayChannel& c, int32_t tapLevel, int32_t feedbackPercent, int32_t baseDelayMs) {
    static constexpr double kRatios[7] = {1.49, 1.27, 1.05, 1.19, 1.21, 1.43, 1.57};
    const double t = tapLevel / 500.0;
    const double g = feedbackPercent / 100.0;
    c.outputGain = 1.0;
    c.dryGain = 1.0;
    c.lineCount = 8;
    double d = static_cast<double>(c.clip.sampleRate) * baseDelayMs / 1000.0;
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

// overtone: three feedback combs tuned to a root note and two chord notes;
// only their ringing is heard.
inline constexpr double kNoteHz[60] = {
    130.8127827, 138.5913155, 146.832384,  155.5634919, 164.8137785, 174.6141157, 184.9972114, 195.997718,  207.6523488,
    220,         233.0818808, 246.9416506, 261.6255653, 277.182631,  293.6647679, 311.1269837, 329.6275569, 349.2282314,
    369.9944227, 391.995436,  415.3046976, 440,         466.1637615, 493.8833013, 523.2511306, 554.365262,  587.3295358,
    622.2539674, 659.2551138, 698.4564629, 739.9888454, 783.990872,  830.6093952, 880,         932.327523,  987.7666025,
    1046.502261, 1108.730524, 1174.659072, 1244.507935, 1318.510228, 1396.912926, 1479.977691, 1567.981744, 1661.21879,
    1760,        1864.655046, 1975.533205, 2093.004522, 2217.461048, 2349.318143, 2489.01587,  2637.020455, 2793.825851,
    2959.955382, 3135.963488, 3322.437581, 3520,        3729.310092, 3951.06641,
};
inline constexpr int kChordIntervals[5][2] = {{3, 7}, {4, 7}, {5, 7}, {7, 12}, {-12, 12}};

inline bool configureOvertone(MultiDelayChannel& c, int32_t resonancePercent, uint32_t rootIndex, uint32_t chord) {
    if (rootIndex >= 36 || chord >= 5) return false;
    const double s = resonancePercent / 100.0;
    c.dryGain = 0.0;
    c.lineCount = 3;
    c.outputGain = 8 * crmath::pow(s, 6.0);
    const int root = static_cast<int>(rootIndex) + 12;
    const int notes[3] = {root, root + kChordIntervals[chord][0], root + kChordIntervals[chord][1]};
    for (int k = 0; k < 3; ++k) {
        const double length = std::trunc(static_cast<double>(c.clip.sampleRate) / kNoteHz[notes[k]]);
        if (!multi_delay::setLine(c, k, length, s, 0.0, 1 - s, 1.0)) return false;
    }
    return true;
}

// automaton: eight short, strongly coupled lines 13 % apart; only their
// ringing is heard.
inline bool configureAutomaton(MultiDelayChannel& c, int32_t feedbackPercent, int32_t baseDelayMs) {
    c.dryGain = 0.0;
    c.lineCount = 8;
    const double g = feedbackPercent / 100.0;
    const double boost = (g - 0.8) * 20;
    c.outputGain = boost * boost + 4;
    double d = static_cast<double>(c.clip.sampleRate) * baseDelayMs / 1000;
    for (int i = 0; i < 8; ++i) {
        if (!multi_delay::setLine(c, i, d, g, g, 1 - g, 0.5)) return false;
        d = d * 1.13;
    }
    return true;
}
