/*
 * Lets effects ring out past the input and cuts the output after its last sound.
 * `SilencePaddedClip` reads the wrapped clip and fills whatever lies past its end with zero
 * frames. `QuietEndTrimmer` passes the first `keep_` frames straight on, then holds back each run
 * of quiet frames and writes it only when a louder frame follows, so the run still held when the
 * writer is done is never written.
 */
#include "tail.h"

#include <algorithm>
#include <cstdlib>

namespace fxtools {

bool SilencePaddedClip::read(uint64_t first, uint32_t count, StereoFrame* out) {
    const uint64_t length = clip_.sampleCount();
    // The frames taken from the clip, clamped at its end: for a 100-frame clip with 50 silent
    // frames, `read(90, 20)` takes 10 from the clip and fills 10 with zeros.
    const auto fromClip = static_cast<uint32_t>(first < length ? std::min<uint64_t>(count, length - first) : 0);
    if (fromClip > 0 && !clip_.read(first, fromClip, out)) return false;
    // A read reaching past the padded length fails, even after its clip part was read.
    if (first + count > sampleCount()) return false;
    std::fill(out + fromClip, out + count, StereoFrame{0, 0});
    return true;
}

namespace {

// A frame is quiet when both samples lie within one step of zero.
bool quiet(const StereoFrame& f) { return std::abs(f.left) <= 1 && std::abs(f.right) <= 1; }

} // namespace

bool QuietEndTrimmer::write(const StereoFrame* frames, uint64_t count) {
    for (uint64_t i = 0; i < count;) {
        // The stream position of the next frame, counting the held quiet frames as if already
        // written.
        const uint64_t position = kept_ + held_.size();
        if (position < keep_) { // up to the kept length, everything goes on
            const uint64_t n = std::min(count - i, keep_ - position);
            if (!writer_.write(frames + i, n)) return false;
            kept_ += n;
            i += n;
            continue;
        }
        if (quiet(frames[i])) {
            held_.push_back(frames[i++]);
            continue;
        }
        // A sound: the quiet frames before it belong to the output after all.
        uint64_t loud = i + 1;
        while (loud < count && !quiet(frames[loud])) ++loud;
        if (!held_.empty() && !writer_.write(held_.data(), held_.size())) return false;
        if (!writer_.write(frames + i, loud - i)) return false;
        kept_ += held_.size() + (loud - i);
        held_.clear();
        i = loud;
    }
    return true;
}

uint64_t QuietEndTrimmer::droppedSquares() const {
    uint64_t sum = 0;
    // The sum covers only the held frames, which are the ones left unwritten when no sound follows
    // them.
    for (const StereoFrame& f : held_) sum += static_cast<uint64_t>(f.left * f.left + f.right * f.right);
    return sum;
}

} // namespace fxtools
