// fxbridge: audio in and out for the operators, served from the driver's
// current BridgeSession on the calling thread.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bridge.h"

namespace host {
namespace {

// The AudioBlock handed out points into `frames`; the map's key is the address of `block`, which
// stays fixed because HostBlock lives on the heap.
struct HostBlock {
    AudioBlock block{};
    std::vector<StereoFrame> frames;
};

// One session a thread: a host program may run several operators side by
// side, each in a thread of its own (a chain's stages).
thread_local BridgeSession* session = nullptr;
// Blocks the operator holds on this thread; removed on hand-over, on free, or by
// bridgeFreeOutstandingBlocks.
thread_local std::unordered_map<AudioBlock*, std::unique_ptr<HostBlock>> outstanding;

AudioBlock* newBlock(uint32_t frames) {
    auto hostBlock = std::make_unique<HostBlock>();
    hostBlock->frames.assign(frames, StereoFrame{0x5A5A, 0x5A5A}); // not silence: stale data shows
    hostBlock->block.frames = hostBlock->frames.data();
    hostBlock->block.frameCount = frames;
    AudioBlock* address = &hostBlock->block;
    outstanding.emplace(address, std::move(hostBlock));
    return address;
}

// Removes a block from the operator's hands; null if it never had it.
std::unique_ptr<HostBlock> takeBack(AudioBlock* block) {
    auto found = outstanding.find(block);
    if (found == outstanding.end()) {
        // Only the first misuse of a session is recorded.
        if (session != nullptr && session->error.empty()) session->error = "operator returned a block it did not hold";
        return nullptr;
    }
    auto hostBlock = std::move(found->second);
    outstanding.erase(found);
    return hostBlock;
}

} // namespace

uint32_t videoFrameCount(uint64_t samples, uint32_t sampleRate, uint32_t fps) {
    if (sampleRate == 0 || fps == 0) return 1;
    // Rounds up: 100000 samples at 44100 Hz and 25 fps give (2500000 + 44099) / 44100 = 57 frames.
    const uint64_t count = (samples * fps + sampleRate - 1) / sampleRate;
    return static_cast<uint32_t>(std::max<uint64_t>(count, 1));
}

uint64_t videoFrameStart(uint64_t frame, uint32_t sampleRate, uint32_t fps) {
    // Rounds down: frame 1 at 44100 Hz and 25 fps starts at sample 1764.
    return fps == 0 ? 0 : frame * sampleRate / fps;
}

void bridgeBegin(BridgeSession* s) {
    session = s;
    s->format.sampleRate = static_cast<uint16_t>(s->source->sampleRate());
    // Half a video frame: one length step of the time change is one frame.
    const uint32_t fps = s->framesPerSecond;
    // At 44100 Hz and 25 fps the step is 44100 / 50 = 882 samples.
    s->format.lengthStep = static_cast<uint16_t>(fps == 0 ? 0 : s->source->sampleRate() / (2u * fps));
}

void bridgeEnd() { session = nullptr; }

size_t bridgeOutstandingBlocks() { return outstanding.size(); }

void bridgeFreeOutstandingBlocks() { outstanding.clear(); }

} // namespace host

using namespace host;

extern "C" {

AudioFormat* opGetAudioInfo(void) {
    if (session == nullptr || session->faults.noFormat) return nullptr;
    // Calls rejected by noFormat do not advance the counter, so k counts only the calls past that
    // check.
    if (session->faults.missingFormatCall == static_cast<int64_t>(session->formats++)) return nullptr;
    return &session->format;
}

AudioBlock* opGetAudio(int32_t, uint32_t frameIndex, int32_t) {
    if (session == nullptr || session->source == nullptr) return nullptr;
    if (session->faults.missingSourceCall == static_cast<int64_t>(session->gets++)) return nullptr;
    ClipSource& source = *session->source;
    const uint32_t rate = source.sampleRate();
    const uint32_t fps = session->framesPerSecond;
    const uint64_t samples = source.sampleCount();
    if (frameIndex >= videoFrameCount(samples, rate, fps)) return nullptr;
    const uint64_t first = videoFrameStart(frameIndex, rate, fps);
    // The last frame is clamped to the clip: with 100000 samples, frame 56 runs from 98784 to
    // 100000, which is 1216 frames.
    const uint64_t end = std::min(samples, videoFrameStart(uint64_t{frameIndex} + 1, rate, fps));
    uint64_t count = end > first ? end - first : 0;
    if (session->faults.sourceBlockFrames >= 0) count = static_cast<uint64_t>(session->faults.sourceBlockFrames);
    AudioBlock* block = newBlock(static_cast<uint32_t>(count));
    const uint64_t readable = first < samples ? std::min(count, samples - first) : 0;
    // Zeroing first means any part of a block past the clip's end, as with sourceBlockFrames
    // larger than the clip, is silence.
    std::fill(block->frames, block->frames + count, StereoFrame{0, 0});
    if (readable > 0 && !source.read(first, static_cast<uint32_t>(readable), block->frames)) {
        if (session->error.empty()) session->error = "source read failed";
        // A failed read withdraws the block, so it is not counted as outstanding.
        takeBack(block);
        return nullptr;
    }
    return block;
}

AudioBlock* opAllocAudio(uint32_t frames, uint32_t frameBytes) {
    if (session == nullptr) return nullptr;
    const uint64_t index = session->allocs++;
    if (session->faults.failBlockAlloc == static_cast<int64_t>(index)) return nullptr;
    // Asking for 0 frames of 0 bytes means the host's default block size.
    if (frameBytes == 0 && frames == 0) {
        frames = session->faults.outputBlockFrames >= 0 ? static_cast<uint32_t>(session->faults.outputBlockFrames)
                                                        : session->outputBlockFrames;
    }
    return newBlock(frames);
}

int32_t opPutAudio(AudioBlock* block, int32_t) {
    if (session == nullptr) return 1;
    const uint64_t index = session->puts++;
    if (session->faults.refuseBlock == static_cast<int64_t>(index)) return 1;
    // A block refused here, by the fault or by the sink, stays outstanding with the operator.
    if (outstanding.find(block) == outstanding.end()) {
        if (session->error.empty()) session->error = "operator handed over a block it did not hold";
        return 1;
    }
    const uint32_t count = block->frameCount;
    if (session->sink && !session->sink(block->frames, count)) return 1;
    takeBack(block);
    session->blocksAccepted += 1;
    return 0;
}

void opFreeAudio(AudioBlock* block) { takeBack(block); }

int32_t opChkAbort(void) {
    if (session == nullptr) return 0;
    const uint64_t index = session->polls++;
    // With abortAfterPolls 3, polls 0 to 2 answer 0 and every poll from 3 on answers 1.
    return session->faults.abortAfterPolls >= 0 && static_cast<int64_t>(index) >= session->faults.abortAfterPolls;
}

int32_t opSetLength(uint32_t videoFrames, int32_t) {
    // The last announcement wins.
    if (session != nullptr) session->announcedFrames = videoFrames;
    return 0;
}
}
