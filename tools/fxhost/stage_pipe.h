// Frames handed from one stage of a chain to the next while both run, each in
// a thread of its own: a bounded queue the upstream stage writes into and the
// downstream stage reads as its clip.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "tools/render/render.h"

namespace fxtools {

class FrameSpool;

class StagePipe : public FrameWriter, public host::ClipSource {
public:
    // About 1.4 s at 48 kHz: several of any stage's blocks, 256 KiB.
    static constexpr uint64_t kCapacity = 65536;

    // `wholeClip`: the reader takes the whole clip before its output starts
    // (it reads it twice); the frames are then kept in a temporary file and
    // the reader starts once the writer has finished. So are they when the
    // writer's length is not known before it writes.
    StagePipe(uint32_t sampleRate, bool wholeClip, uint64_t capacity = kCapacity);
    ~StagePipe() override;
    StagePipe(const StagePipe&) = delete;
    StagePipe& operator=(const StagePipe&) = delete;

    // The writer's side. `announce` gives the output's length once it is
    // known (before the first frame); `write` waits while the queue is
    // full; `commit` ends the output, which must then hold the announced
    // length; `abandon` ends it on a failure, and the reader's reads fail.
    void announce(uint64_t frames) override;
    bool write(const StereoFrame* frames, uint64_t count) override;
    bool commit(std::string& error) override;
    void abandon();

    // The reader's side. `waitForLength` waits until the length is known:
    // false when the writer failed first. Reads go forward (or, for a whole
    // clip, anywhere) and wait for their frames. `close` says the reader is
    // done: anything written after it is dropped, so the writer runs on.
    bool waitForLength();
    uint32_t sampleRate() const override { return rate_; }
    uint64_t sampleCount() const override;
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override;
    void close();

private:
    bool writeSpooled(const StereoFrame* frames, uint64_t count);
    // run(place in the ring, offset from `frame`, frames) for the pieces of
    // `count` frames from stream frame `frame` that do not wrap.
    template <class Run>
    void forEachRun(uint64_t frame, uint64_t count, Run run) const;

    const uint32_t rate_;
    const bool wholeClip_;
    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<uint64_t> length_;
    bool spooled_ = false; // decided at the first write
    bool started_ = false;
    bool ended_ = false, failed_ = false, closed_ = false;
    uint64_t written_ = 0;  // frames written so far
    uint64_t released_ = 0; // frames before this one are gone from the queue
    std::vector<StereoFrame> ring_;
    std::unique_ptr<FrameSpool> spool_;
};

} // namespace fxtools
