/*
 * Connects two stages of a chain, one writing frames while the other reads them as its clip, each
 * blocking on the other. When a length is announced before the first write and the reader does not
 * need the whole clip, frames pass through a ring of `capacity` frames: the writer waits while the
 * reader lags by a full ring, and the reader waits for frames to arrive. Otherwise they go to a
 * FrameSpool that readers see only after commit. One mutex and condition variable guard all state;
 * close makes later writes discard their frames, and abandon wakes waiting readers with a failure.
 */
#include "stage_pipe.h"

#include <algorithm>

#include "sound_file.h"

namespace fxtools {

StagePipe::StagePipe(uint32_t sampleRate, bool wholeClip, uint64_t capacity)
    : rate_(sampleRate), wholeClip_(wholeClip), capacity_(std::max<uint64_t>(capacity, 1)) {}

StagePipe::~StagePipe() = default;

void StagePipe::announce(uint64_t frames) {
    const std::lock_guard lock(mutex_);
    // A length announced after the first write is ignored, since the mode is already chosen.
    if (!started_) length_ = frames;
    changed_.notify_all();
}

template <class Run>
void StagePipe::forEachRun(uint64_t frame, uint64_t count, Run run) const {
    for (uint64_t offset = 0; offset < count;) {
        // Splits a span where the ring wraps: with capacity 8, frame 6 and count 5, it gives runs
        // (6, 0, 2) and (0, 2, 3).
        const uint64_t at = (frame + offset) % capacity_, n = std::min(count - offset, capacity_ - at);
        run(at, offset, n);
        offset += n;
    }
}

bool StagePipe::writeSpooled(const StereoFrame* frames, uint64_t count) {
    if (!spool_->write(frames, count)) return false;
    written_ += count;
    return true;
}

bool StagePipe::write(const StereoFrame* frames, uint64_t count) {
    std::unique_lock lock(mutex_);
    if (!started_) {
        started_ = true;
        // A reader that waits for the length would wait for the end: the
        // queue could not be bounded, so the frames go to a file.
        spooled_ = wholeClip_ || !length_;
        if (spooled_)
            spool_ = std::make_unique<FrameSpool>(rate_);
        else
            ring_.resize(capacity_);
    }
    if (closed_) return true;
    if (spooled_) return writeSpooled(frames, count);
    for (uint64_t done = 0; done < count;) {
        // written_ - released_ is the unread backlog; the writer waits until it falls below
        // capacity or the pipe closes.
        changed_.wait(lock, [&] { return closed_ || written_ - released_ < capacity_; });
        if (closed_) return true;
        // Copies only as many frames as the ring has free.
        const uint64_t n = std::min(count - done, capacity_ - (written_ - released_));
        forEachRun(written_, n, [&](uint64_t at, uint64_t offset, uint64_t run) {
            std::copy_n(frames + done + offset, run, ring_.data() + at);
        });
        written_ += n;
        done += n;
        changed_.notify_all();
    }
    return true;
}

bool StagePipe::commit(std::string& error) {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
    if (closed_) return true;
    // Without an announcement, the count written becomes the length; with one, a mismatch fails
    // the pipe.
    if (!length_) length_ = written_;
    if (*length_ != written_) {
        failed_ = true;
        error = "a stage handed over " + std::to_string(written_) + " frames of the " + std::to_string(*length_) +
                " it announced";
        return false;
    }
    if (spooled_ && !spool_->commit(error)) {
        failed_ = true;
        return false;
    }
    ended_ = true;
    return true;
}

void StagePipe::abandon() {
    const std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
}

bool StagePipe::waitForLength() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return length_.has_value() || ended_ || failed_; });
    return length_.has_value();
}

uint64_t StagePipe::sampleCount() const {
    const std::lock_guard lock(mutex_);
    return length_.value_or(0);
}

bool StagePipe::read(uint64_t first, uint32_t count, StereoFrame* out) {
    std::unique_lock lock(mutex_);
    if (spooled_ || wholeClip_) {
        changed_.wait(lock, [&] { return ended_ || failed_; });
        // Waits for commit or failure; a pipe never written has no spool, and its read succeeds
        // only for a count of 0.
        return !failed_ && spool_ != nullptr ? spool_->read(first, count, out) : !failed_ && count == 0;
    }
    if (first < released_) return false; // read before: only forward reads are queued
    // Frames before `first` are no longer needed; the frames are copied as
    // they arrive, and given up once copied.
    for (uint64_t copied = 0; copied < count;) {
        // Marking everything before first + copied released lets the writer reuse that space.
        released_ = first + copied;
        changed_.notify_all();
        changed_.wait(lock, [&] { return written_ > first + copied || ended_ || failed_ || spooled_; });
        // Fails on abandon, on a switch to spooling, or when the stage ended before reaching the
        // frame wanted.
        if (failed_ || spooled_ || written_ <= first + copied) return false;
        const uint64_t end = std::min<uint64_t>(written_, first + count);
        forEachRun(first + copied, end - first - copied, [&](uint64_t at, uint64_t offset, uint64_t run) {
            std::copy_n(ring_.data() + at, run, out + copied + offset);
        });
        copied = end - first;
    }
    // Releases the whole span read, so the writer may overwrite it.
    released_ = first + count;
    changed_.notify_all();
    return true;
}

void StagePipe::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

} // namespace fxtools
