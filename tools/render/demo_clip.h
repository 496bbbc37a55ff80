// The built-in demo clip: a plucked phrase with sharp attacks, then a sung
// vowel held with vibrato, panned apart so left and right differ.
#pragma once

#include <vector>

#include "frame/host_records.h"

namespace fxtools {

inline constexpr uint32_t kDemoSampleRate = 44100;

std::vector<StereoFrame> demoClip(double seconds = 4.0);

} // namespace fxtools
