// The grain window shared by the pitch and time-stretch engines: a grain g,
// its crossfade length, and the window that trails the write head by half a
// grain (h) to one and a half grains (g + h).
#pragma once

#include <optional>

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

// Where a read position whose whole part is `i` jumps to stay inside the
// window trailing stream index `stored`: back to the far edge once it runs
// past the near edge (sound repeats), forward to the near edge once it falls
// behind the far edge (sound is skipped); nothing inside the window.
inline std::optional<int64_t> windowJump(const GrainWindow& w, int64_t stored, int64_t i) {
    const int64_t nearEdge = stored - w.halfGrain, farEdge = stored - w.farEdge;
    if (i > nearEdge) return farEdge;
    if (i < farEdge) return nearEdge;
    return std::nullopt;
}

// Derives the window and allocates a ring of more than two grains (at least
// two samples, so a grain of 0 still has a ring to wrap in).
inline Setup allocateGrainRing(GrainWindow& w, SampleRing& ring) {
    w.doubleGrain = 2 * w.grain;
    w.halfGrain = w.grain >> 1;
    w.farEdge = w.grain + w.halfGrain;
    return allocateRing(ring, std::max<uint64_t>(uint64_t{w.doubleGrain}, 1));
}
