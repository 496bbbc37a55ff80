// Shared test helpers: loading operators, making clips, reading results.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/registry.h"
#include "host/driver/host.h"

namespace host {
void PrintTo(const LogRecord& record, std::ostream* os);
}
inline void PrintTo(const StereoFrame& frame, std::ostream* os) {
    *os << "(" << frame.left << ", " << frame.right << ")";
}

namespace fxtest {

// Loads a shipped operator, or a test-only one; fails the test if absent.
std::unique_ptr<host::Module> loadOperator(const std::string& name);
std::unique_ptr<host::Module> loadTestOperator(const std::string& name);

// The k-th allocation (from 0) made by `module` returns null; -1 counts only.
void failModuleAllocation(const host::Module* module, int64_t k);
int64_t moduleAllocations();
void clearAllocationFault();

host::MemoryClip clip(uint32_t rate, const std::vector<int16_t>& left, const std::vector<int16_t>& right);
host::MemoryClip monoClip(uint32_t rate, const std::vector<int16_t>& samples);
host::MemoryClip constantClip(uint32_t rate, size_t samples, int16_t value);
// The process-wide generator, computed here to predict its draws: the 32-bit
// Windows C runtime's LCG from `state`.
struct ProcessRandom {
    uint32_t state;
    int32_t draw() {
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
    // The state `draws` draws further on.
    static uint32_t after(uint32_t state, int draws) {
        ProcessRandom r{state};
        for (int i = 0; i < draws; ++i) r.draw();
        return r.state;
    }
};

// A repeatable pseudo-random clip (its own generator, not the process's).
host::MemoryClip noiseClip(uint32_t rate, size_t samples, uint32_t seed = 1);

// A loud, busy, repeatable signal for comparing two ways of computing an
// engine: sample i is (7919 i + 31 i²) mod 60001 − 30000.
std::vector<int16_t> busySignal(size_t samples);

// Runs step(input, output, count) over the input in pieces of `piece`
// samples, as a loop hands an engine one video frame after another, and
// returns the output.
template <class Step>
std::vector<int16_t> runInPieces(std::vector<int16_t> input, uint32_t piece, Step step) {
    std::vector<int16_t> output(input.size());
    for (size_t done = 0; done < input.size(); done += piece)
        step(input.data() + done, output.data() + done,
             static_cast<uint32_t>(std::min<size_t>(piece, input.size() - done)));
    return output;
}

// A sine of `amplitude` at `hertz`, rounded to 16-bit samples.
std::vector<int16_t> sine(size_t samples, double hertz, double amplitude, uint32_t rate = 44100);

// Control values by control name, case and blanks ignored ("base delay").
using Settings = std::vector<std::pair<std::string, int32_t>>;
// Writes the values into the module's records; an unknown name fails the test.
void applySettings(host::Module& module, const Settings& settings);

// The first index past the entries of the choice in `slot`, as the module
// lists them.
int32_t pastLastChoice(const host::Module& module, int slot);

// Renders a mono clip through a shipped operator with the given control
// values (restored afterwards) and returns the left channel of its output.
std::vector<int16_t> renderLeft(const std::string& name, const std::vector<int16_t>& input,
                                const Settings& settings = {}, uint32_t rate = 44100);

std::vector<int16_t> leftOf(const std::vector<StereoFrame>& frames);
std::vector<int16_t> rightOf(const std::vector<StereoFrame>& frames);

host::LogRecord failure(int32_t line, const std::string& path);

// Checks a shipped operator's description against its declaration in the
// registry: the tag list in its order, the revision text, flags, instance
// size and every control record, and the record rules (a slider's unit text
// follows its name unless it displays its own value).
void expectDescription(const std::string& name);

// The failure lines of an operator's loop, as its description gives them.
struct LoopFailureLines {
    int32_t noFormat;
    std::array<int32_t, 4> arrays; // left input, right input, left output, right output
    int32_t noSource;
    int32_t noOutputBlock;
    int32_t refused;
    int32_t analysisMissing = 0; // two-pass operators that analyse
};

// Checks every failure point of a frame-loop or two-pass operator: the one
// log record with its line and path, the result -1, nothing left with the
// operator. Each allocation its setup makes before the arrays (as many as a
// clean run makes, less the arrays) fails prepare too.
void expectFrameLoopFailures(const std::string& name, const std::string& path, const LoopFailureLines& lines);

// The failure lines of a streaming operator.
struct StreamFailureLines {
    int32_t noFormat;
    std::array<int32_t, 4> arrays;
    int32_t firstBlock, noSource, mainRefused, mainRealloc, tailRefused, tailRealloc, finalRefused;
};

// Checks every failure point of a streaming operator: each refused hand-over
// and each failed block allocation of a run is logged with the line of its
// phase (main loop, tail, final extra block), and each phase occurs.
void expectStreamingFailures(const std::string& name, const std::string& path, const StreamFailureLines& lines);

// Runs a streaming operator with several output block sizes: the block count
// is always even and the output up to the shortest run's length is the same;
// past it every run holds only silence. Returns the run with 4096 frames.
host::RunResult expectBlockSizeInvariance(const host::Module& module, host::ClipSource& source,
                                          std::initializer_list<uint32_t> blocks = {4096, 1000, 7, 1});

// Silence in gives silence out (and nothing else), with default controls.
void expectSilenceStaysSilent(const std::string& name);

// With 35 video frames at 25 fps and 44100 Hz the clip length is 61739, one
// short of the 61740 samples served: the last sample must stay silence.
void expectNothingWrittenPastClipEnd(const std::string& name);

// Drives one instance call by call, for tests that interleave instances or
// look inside instance memory.
class ManualRun {
public:
    ManualRun(const host::Module& module, host::ClipSource& source, uint16_t fps = 25);
    ~ManualRun();
    int32_t prepare();
    int32_t process(uint32_t frame);
    int32_t release();
    uint32_t frameCount() const { return call_.frameCount; }
    template <class T>
    T field(size_t offset) const {
        T value;
        std::memcpy(&value, static_cast<const uint8_t*>(call_.instance) + offset, sizeof(T));
        return value;
    }
    std::vector<StereoFrame>& output() { return output_; }
    host::BridgeSession& session() { return session_; }
    // Makes this run's session the bridge's current one.
    void activate();

private:
    const host::Module& module_;
    host::BridgeSession session_;
    std::vector<uint8_t> memory_;
    OperatorCall call_{};
    std::vector<StereoFrame> output_;
};

} // namespace fxtest
