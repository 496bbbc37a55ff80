// Letting reverbs and echoes ring out: the input followed by silence, and
// for `--tail auto` the output cut after its last sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "tools/render/render.h"

namespace fxtools {

// How long `--tail auto` lets a chain ring at most.
inline constexpr double kAutoTailSeconds = 30;

// A clip followed by `silentFrames` frames of silence.
class SilencePaddedClip : public host::ClipSource {
public:
    SilencePaddedClip(host::ClipSource& clip, uint64_t silentFrames) : clip_(clip), silent_(silentFrames) {}
    uint32_t sampleRate() const override { return clip_.sampleRate(); }
    uint64_t sampleCount() const override { return clip_.sampleCount() + silent_; }
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override;

private:
    host::ClipSource& clip_;
    uint64_t silent_;
};

// Hands frames on to `writer`, but holds back every run of quiet frames
// (no sample more than one step from zero) past `keepFrames`, and drops the
// last such run: the output ends with its last sound.
class QuietEndTrimmer : public FrameWriter {
public:
    QuietEndTrimmer(FrameWriter& writer, uint64_t keepFrames) : writer_(writer), keep_(keepFrames) {}
    bool write(const StereoFrame* frames, uint64_t count) override;
    bool commit(std::string& error) override { return writer_.commit(error); }
    void announce(uint64_t frames) override { writer_.announce(frames); }
    std::string writeFailure() const override { return writer_.writeFailure(); }
    uint64_t framesKept() const { return kept_; }
    uint64_t droppedSquares() const; // the squares of the samples dropped, for levels

private:
    FrameWriter& writer_;
    uint64_t keep_, kept_ = 0;
    std::vector<StereoFrame> held_;
};

} // namespace fxtools
