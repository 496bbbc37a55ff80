// Choice texts that several operators show, so each is written once: the
// waveforms of the low-frequency curves and the grain sizes of the pitch and
// time-stretch engines.
#pragma once

#include "frame/declaration.h"

inline constexpr ChoiceText kSawtooth{1, "Sawtooth"};
inline constexpr ChoiceText kSine{2, "Sine"};
inline constexpr ChoiceText kSquare{3, "Square"};
inline constexpr ChoiceText kTriangle{4, "Triangle"};
inline constexpr ChoiceText kRandom{5, "Random"};

inline constexpr ChoiceList kGrainSizes{{{39, "Short grains"}, {40, "Long grains"}}};
