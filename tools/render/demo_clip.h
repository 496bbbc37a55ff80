// The built-in demo clip: a plucked phrase with sharp attacks, then a sung
// vowel held with vibrato, over a quiet mains hum, panned apart so left and
// right differ. It holds no offset, and its peak leaves room for the
// operators that gain level at their defaults, so none of them clips.
#pragma once

#include <vector>

#include "frame/host_records.h"

namespace fxtools {

inline constexpr uint32_t kDemoSampleRate = 44100;
inline constexpr double kDemoPeak = 0.5; // of full scale

std::vector<StereoFrame> demoClip(double seconds = 4.0);

} // namespace fxtools
