// The driver for programs that play the host (tests, fxhost, benchmarks):
// load an operator module, read and set its controls, run a clip through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../bridge.h"

namespace host {

struct Control {
    int slot; // 1..4
    bool isSlider;
    uint32_t nameText;
    std::string name; // catalogue text
    std::string unit; // sliders without a display callback
    int32_t minimum = 0, maximum = 0, defaultValue = 0;
    std::vector<std::string> choices; // choice texts, in index order
    std::vector<uint32_t> choiceTexts;
    bool hasDisplay = false;
};

// A loaded operator module; unloaded when destroyed.
class Module {
public:
    // Loads the module at `path`; on failure returns null and sets `error`.
    static std::unique_ptr<Module> load(const std::string& path, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    const OperatorTag* tags() const { return tags_; }
    const OperatorTag* describe() const { return info_(); } // calls GetOperatorInfo again
    uintptr_t tag(uint32_t id) const;                       // data of a tag, 0 when absent
    uint32_t instanceSize() const { return static_cast<uint32_t>(tag(OPE_INSTANCE_SIZE)); }
    std::string revision() const;
    const std::vector<Control>& controls() const { return controls_; }
    ChoiceControl* choiceRecord(int slot) const;
    SliderControl* sliderRecord(int slot) const;

    // Writes a value field, unchecked (a host may write anything). The
    // records are the module's, not this object's: a const Module writes too.
    void setControl(int slot, int32_t value) const;
    int32_t control(int slot) const;
    // Restores every value field to the default the module was loaded with.
    void resetControls() const;
    // The defaults, by slot (1..4 at 0..3; 0 for an empty slot).
    ControlValues defaults() const;
    // Writes every control's value field from `values`, by slot.
    void setControls(const ControlValues& values) const;
    // The text a slider's display callback writes for `value`.
    std::optional<std::string> displayText(int slot, int32_t value, int32_t* result = nullptr) const;

    int32_t action(OperatorCall& call) const { return action_(&call); }
    bool contains(const void* address) const; // inside the module's mapping

private:
    Module() = default;
    void* handle_ = nullptr;
    std::string path_;
    const OperatorTag* tags_ = nullptr;
    int32_t (*action_)(OperatorCall*) = nullptr;
    const OperatorTag* (*info_)() = nullptr;
    std::vector<Control> controls_;
    std::vector<int32_t> defaults_;
    uintptr_t mapStart_ = 0, mapEnd_ = 0;
};

// A clip held in memory.
class MemoryClip : public ClipSource {
public:
    MemoryClip(uint32_t sampleRate, std::vector<StereoFrame> frames) : rate_(sampleRate), frames_(std::move(frames)) {}
    uint32_t sampleRate() const override { return rate_; }
    uint64_t sampleCount() const override { return frames_.size(); }
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override;
    const std::vector<StereoFrame>& frames() const { return frames_; }

private:
    uint32_t rate_;
    std::vector<StereoFrame> frames_;
};

struct RunOptions {
    uint16_t framesPerSecond = 25;
    uint32_t outputBlockFrames = 4096;
    BridgeFaults faults;
    bool releaseAfterFailure = true;
    bool keepOutput = true;      // collect handed-over frames in RunResult::output
    uint8_t instanceFill = 0xCD; // the host's instance memory is not zeroed
    BlockSink sink;              // also receives every block, when set
    // Told, once the operator has prepared, the length in video frames it
    // announced there (-1: none), before any block reaches the sink.
    std::function<void(int64_t announcedFrames)> prepared;
    std::function<void(uint32_t done, uint32_t total)> progress;
    // A run of its own: the module's value fields are written from
    // `controls` immediately before prepare (the module reads them there),
    // and the process-wide generator starts from the state of a process
    // that has not drawn, so the output never depends on what ran before.
    std::optional<ControlValues> controls;
    bool freshGenerator = false;
};

struct RunResult {
    int32_t prepare = 0;
    int32_t failedAction = 0; // first non-zero process result
    int64_t failedFrame = -1; // and its frame index
    int32_t release = 0;
    uint32_t videoFrames = 0;
    std::vector<StereoFrame> output;
    uint64_t blocks = 0;
    int64_t announcedFrames = -1;
    size_t blocksLeftWithOperator = 0; // after release
    std::vector<LogRecord> logs;
    std::string hostError;
    bool ok() const { return prepare == 0 && failedAction == 0 && hostError.empty(); }
};

// Runs one clip: prepare, process every video frame in order, release.
RunResult runClip(const Module& module, ClipSource& source, const RunOptions& options = {});

// A host-side call of an arbitrary action code on fresh instance memory.
int32_t callAction(const Module& module, uint16_t action, std::vector<uint8_t>& instance);

} // namespace host
