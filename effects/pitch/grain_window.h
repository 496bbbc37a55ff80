// The grain window shared by the pitch and time-stretch engines: a grain g,
// its crossfade length, and the window that trails the write head by half a
// grain (h) to one and a half grains (g + h).
#pragma once

#include "frame/sample_ring.h"

struct GrainWindow {
    uint32_t grain; // g
    uint32_t doubleGrain;
    uint32_t farEdge;   // g + h
    uint32_t halfGrain; // h
    uint32_t crossfadeLength;
};

// Grain and crossfade from a duration in ms and a fraction of the grain.
inline void setGrain(GrainWindow& w, uint32_t sampleRate, double milliseconds, double crossfadeFraction) {
    w.grain = toUint32(static_cast<double>(sampleRate) * milliseconds / 1000);
    w.crossfadeLength = toUint32(w.grain * crossfadeFraction);
}

// Derives the window and allocates a ring of more than two grains (at least
// two samples, so a grain of 0 still has a ring to wrap in).
inline Setup allocateGrainRing(GrainWindow& w, SampleRing& ring) {
    w.doubleGrain = 2 * w.grain;
    w.halfGrain = w.grain >> 1;
    w.farEdge = w.grain + w.halfGrain;
    return allocateRing(ring, std::max<uint64_t>(uint64_t{w.doubleGrain}, 1));
}
