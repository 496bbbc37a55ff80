// The stand-in host's side of fxbridge, logger and glimmet: what a host
// program (the driver) sets before a run and reads after it. Operators never
// include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../frame/declaration.h"
#include "../frame/host_imports.h"

namespace host {

// Where source audio comes from: any frame range, any order, repeatedly.
class ClipSource {
public:
    virtual ~ClipSource() = default;
    virtual uint32_t sampleRate() const = 0;
    virtual uint64_t sampleCount() const = 0;
    // Fills `count` frames starting at sample `first`; false on a read error.
    virtual bool read(uint64_t first, uint32_t count, StereoFrame* out) = 0;
};

// Receives every block the operator hands over; false refuses it.
using BlockSink = std::function<bool(const StereoFrame* frames, uint32_t count)>;

// Faults a test can inject into one run; -1 means none.
struct BridgeFaults {
    bool noFormat = false;
    int64_t missingFormatCall = -1; // the k-th opGetAudioInfo (from 0) gives null
    int64_t missingSourceCall = -1; // the k-th opGetAudio (from 0) gives null
    int64_t refuseBlock = -1;       // the k-th opPutAudio (from 0) is refused
    int64_t failBlockAlloc = -1;    // the k-th opAllocAudio (from 0) gives null
    int64_t abortAfterPolls = -1;   // opChkAbort answers 1 from the k-th poll on (from 0)
    int64_t sourceBlockFrames = -1; // serve source blocks of this many frames instead
    int64_t outputBlockFrames = -1; // opAllocAudio(0, 0) blocks of this size, even 0
};

struct BridgeSession {
    ClipSource* source = nullptr;
    uint16_t framesPerSecond = 25;
    uint32_t outputBlockFrames = 4096;
    BlockSink sink;
    BridgeFaults faults;
    // Read back after the run.
    AudioFormat format{};
    uint64_t blocksAccepted = 0;
    uint64_t formats = 0, gets = 0, puts = 0, allocs = 0, polls = 0;
    int64_t announcedFrames = -1;
    std::string error; // a misuse the host noticed (unknown block, source read error)
};

// Video-frame geometry of a clip (integer arithmetic throughout).
FX_HOST_API uint32_t videoFrameCount(uint64_t samples, uint32_t sampleRate, uint32_t fps);
FX_HOST_API uint64_t videoFrameStart(uint64_t frame, uint32_t sampleRate, uint32_t fps);

FX_HOST_API void bridgeBegin(BridgeSession* session);
FX_HOST_API void bridgeEnd();
FX_HOST_API size_t bridgeOutstandingBlocks(); // blocks the operator still holds
FX_HOST_API void bridgeFreeOutstandingBlocks();

struct LogRecord {
    int32_t level;
    int32_t line;
    std::string path;
    uint32_t code;
    std::string text;
    bool operator==(const LogRecord&) const = default;
};
FX_HOST_API std::vector<LogRecord> takeLogRecords();

// glimmet: the catalogue's texts, (text number, text) pairs, the first text
// of each number kept; the host program hands them over before any module
// reads one (the driver does, from the registry's declarations).
FX_HOST_API void setCatalogueTexts(const std::vector<std::pair<uint32_t, std::string>>& texts);
// Lets a test make the catalogue unavailable.
FX_HOST_API void setCatalogueAvailable(bool available);
// The catalogue's text for a number, as UTF-8 ("" when there is none).
FX_HOST_API std::string catalogueText(uint32_t textNumber);
FX_HOST_API std::string fromUtf16(const uint16_t* text);

inline constexpr size_t kDisplayTextUnits = 128; // the host's display buffer

} // namespace host
