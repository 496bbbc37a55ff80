// Renders a clip through a loaded operator into a file, block by block as the
// operator hands them over, keeping only the operator's real output.
#pragma once

#include <functional>
#include <string>

#include "host/driver/host.h"

namespace fxtools {

// Where a render's frames go: an output that appears only when committed.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual bool write(const StereoFrame* frames, uint64_t count) = 0;
    // Finishes the output; false (and nothing left) on error.
    virtual bool commit(std::string& error) = 0;
    // The output's length in frames, told once the operator has prepared,
    // before any frame is written, where the length is known then.
    virtual void announce(uint64_t frames) { (void)frames; }
    // Why a write failed ("No space left on device"), when the writer knows.
    virtual std::string writeFailure() const { return {}; }
};

struct RenderRequest {
    std::string operatorName;
    const host::Module* module = nullptr;
    // The values this render runs with, written into the module's records
    // immediately before it prepares; the generator starts afresh too, so a
    // render never sees another's values or draws.
    ControlValues controls{};
    host::ClipSource* source = nullptr;
    FrameWriter* writer = nullptr; // opened by the caller
    std::string outputPath;        // for messages
    uint16_t framesPerSecond = 25;
    uint32_t blockFrames = 4096;
    std::function<void(uint32_t done, uint32_t total)> progress; // video frames, when set
};

struct RenderOutcome {
    bool ok = false;
    std::string error;                 // one line for the user
    std::vector<host::LogRecord> logs; // the operator's log records
    bool sourceFailed = false;         // the clip gave no frames where it should have
    uint64_t framesWritten = 0;
    double peak = 0;        // largest magnitude, either channel
    double rms = 0;         // over both channels
    uint64_t fullScale = 0; // samples at 32767 or −32768
    int64_t announcedFrames = -1;
    double seconds = 0;
};

RenderOutcome render(const RenderRequest& request);

// Integer level sums over a block of frames: exact, and cheap enough to take
// on every block a render writes.
struct BlockLevels {
    int32_t peak = 0;       // largest magnitude, either channel (32768 for −32768)
    uint64_t fullScale = 0; // samples at 32767 or −32768
    uint64_t squares = 0;   // the sum of every sample's square
};
BlockLevels measureLevels(const StereoFrame* frames, uint64_t count);

} // namespace fxtools
