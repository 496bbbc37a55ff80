/*
 * Test helpers for operator modules: loading a module from the operator build directories,
 * building in-memory stereo clips, writing control values by name and rendering a clip. ManualRun
 * drives one instance call by call, and it makes its own bridge session current before every call.
 * The expect… checkers run a module many times, with bridge faults set through RunOptions or with
 * one module allocation made to fail through failModuleAllocation, and each failing run must leave
 * exactly one log record and no blocks with the operator. Other checkers compare runs made with
 * different block sizes and compare a module's published description with its registry
 * declaration.
 */
#include "harness.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>

// gtest uses this to print a LogRecord in failure messages. The code is printed in hex, and the
// stream is switched back to decimal for the text that follows.
void host::PrintTo(const LogRecord& r, std::ostream* os) {
    *os << "{level " << r.level << ", line " << r.line << ", \"" << r.path << "\", 0x" << std::hex << r.code << std::dec
        << ", \"" << r.text << "\"}";
}

namespace fxtest {

namespace {
// The file looked up is dir/name.so. EXPECT_NE does not stop the test, so the result can still be
// null, and callers check it before using it.
std::unique_ptr<host::Module> loadFrom(const std::string& dir, const std::string& name) {
    std::string error;
    auto module = host::Module::load(dir + "/" + name + ".so", error);
    EXPECT_NE(module, nullptr) << error;
    return module;
}
} // namespace

std::unique_ptr<host::Module> loadOperator(const std::string& name) { return loadFrom(FX_OPERATOR_DIR, name); }
std::unique_ptr<host::Module> loadTestOperator(const std::string& name) { return loadFrom(FX_TEST_OPERATOR_DIR, name); }

// The frame count comes from `left`, so `right` must hold at least as many samples.
host::MemoryClip clip(uint32_t rate, const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
    std::vector<StereoFrame> frames(left.size());
    for (size_t i = 0; i < left.size(); ++i) frames[i] = {left[i], right[i]};
    return host::MemoryClip(rate, std::move(frames));
}

host::MemoryClip monoClip(uint32_t rate, const std::vector<int16_t>& samples) { return clip(rate, samples, samples); }

host::MemoryClip constantClip(uint32_t rate, size_t samples, int16_t value) {
    return host::MemoryClip(rate, std::vector<StereoFrame>(samples, StereoFrame{value, value}));
}

// A xorshift32 generator with shifts 13, 17 and 5, drawn twice per frame (left, then right). Each
// sample is the top 16 bits of the state, read as signed. A seed of 0 stays 0 under every xorshift
// step, so it would give a silent clip.
host::MemoryClip noiseClip(uint32_t rate, size_t samples, uint32_t seed) {
    std::vector<StereoFrame> frames(samples);
    uint32_t state = seed;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int16_t>(state >> 16);
    };
    for (auto& f : frames) f = {next(), next()};
    return host::MemoryClip(rate, std::move(frames));
}

std::vector<int16_t> busySignal(size_t samples) {
    std::vector<int16_t> v(samples);
    // The arithmetic is in size_t, so values below 30000 wrap around when 30000 is subtracted.
    // Under C++20 the cast to int16_t keeps the low 16 bits, which gives back the signed value.
    // Example: i = 1 gives 7919 + 31 = 7950, and 7950 − 30000 = −22050.
    for (size_t i = 0; i < samples; ++i) v[i] = static_cast<int16_t>((i * 7919 + i * i * 31) % 60001 - 30000);
    return v;
}

std::vector<int16_t> sine(size_t samples, double hertz, double amplitude, uint32_t rate) {
    std::vector<int16_t> v(samples);
    for (size_t i = 0; i < samples; ++i)
        v[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * std::numbers::pi * hertz * i / rate)));
    return v;
}

void applySettings(host::Module& module, const Settings& settings) {
    // Control names are compared after dropping blanks and lowercasing, so "Base Delay", "base
    // delay" and "basedelay" all match.
    auto key = [](const std::string& text) {
        std::string k;
        for (unsigned char c : text)
            if (c != ' ') k.push_back(static_cast<char>(std::tolower(c)));
        return k;
    };
    for (const auto& [name, value] : settings) {
        const std::string& wanted = name;
        const auto& controls = module.controls();
        const auto found = std::find_if(controls.begin(), controls.end(),
                                        [&](const host::Control& c) { return key(c.name) == key(wanted); });
        // An unknown name records a non-fatal failure and skips that entry; the later settings are
        // still applied. When two controls share a key, the first one wins.
        if (found == controls.end()) {
            ADD_FAILURE() << module.path() << " has no control '" << name << "'";
            continue;
        }
        module.setControl(found->slot, value);
    }
}

// Each call loads a fresh module. Controls are reset before run.ok() is checked, so the module's
// records are restored even after a failed run. A load failure returns an empty vector.
std::vector<int16_t> renderLeft(const std::string& name, const std::vector<int16_t>& input, const Settings& settings,
                                uint32_t rate) {
    auto module = loadOperator(name);
    if (!module) return {};
    applySettings(*module, settings);
    auto source = monoClip(rate, input);
    host::RunResult run = host::runClip(*module, source);
    module->resetControls();
    EXPECT_TRUE(run.ok()) << name;
    return leftOf(run.output);
}

// Only a choice control (not a slider) in `slot` counts. Its entry count is the first index past
// the list. When no such control exists, a failure is recorded and 0 is returned.
int32_t pastLastChoice(const host::Module& module, int slot) {
    for (const host::Control& c : module.controls())
        if (c.slot == slot && !c.isSlider) return static_cast<int32_t>(c.choices.size());
    ADD_FAILURE() << "no choice in slot " << slot;
    return 0;
}

std::vector<int16_t> leftOf(const std::vector<StereoFrame>& frames) {
    std::vector<int16_t> s;
    for (const auto& f : frames) s.push_back(f.left);
    return s;
}

std::vector<int16_t> rightOf(const std::vector<StereoFrame>& frames) {
    std::vector<int16_t> s;
    for (const auto& f : frames) s.push_back(f.right);
    return s;
}

// The exact record every failure check expects: level 3, code 0x10000 and the text " ". Only the
// line and the path change.
host::LogRecord failure(int32_t line, const std::string& path) { return {3, line, path, 0x10000, " "}; }

ManualRun::ManualRun(const host::Module& module, host::ClipSource& source, uint16_t fps)
    : module_(module), memory_(module.instanceSize() + 16, 0xCD) {
    session_.source = &source;
    session_.framesPerSecond = fps;
    // The sink captures `this`, so the ManualRun must stay at its address for as long as the
    // session is in use.
    session_.sink = [this](const StereoFrame* frames, uint32_t count) {
        output_.insert(output_.end(), frames, frames + count);
        return true;
    };
    call_.frameRate = fps;
    call_.frameCount = host::videoFrameCount(source.sampleCount(), source.sampleRate(), fps);
    // Keep the instance aligned for any record.
    call_.instance = memory_.data() + (16 - reinterpret_cast<uintptr_t>(memory_.data()) % 16) % 16;
}

ManualRun::~ManualRun() { host::bridgeEnd(); }

// prepare, process and release each call this first, so interleaved ManualRuns each reach the
// module through their own session, sink and output.
void ManualRun::activate() { host::bridgeBegin(&session_); }

int32_t ManualRun::prepare() {
    activate();
    call_.action = ACTION_PREPARE;
    return module_.action(call_);
}

int32_t ManualRun::process(uint32_t frame) {
    activate();
    call_.action = ACTION_PROCESS;
    call_.frameIndex = frame;
    return module_.action(call_);
}

int32_t ManualRun::release() {
    activate();
    call_.action = ACTION_RELEASE;
    return module_.action(call_);
}

} // namespace fxtest

namespace fxtest {

namespace {

// How many allocations the module makes before its loop's four sample
// arrays: those of a clean run, less the arrays.
int64_t setupAllocations(const host::Module& module, host::ClipSource& source, const host::RunOptions& options = {}) {
    // A fault index of −1 never matches a count, so this run only counts the module's allocations.
    // clearAllocationFault keeps the counter, but it is read before the clear anyway.
    failModuleAllocation(&module, -1);
    const host::RunResult run = host::runClip(module, source, options);
    const int64_t made = moduleAllocations();
    clearAllocationFault();
    EXPECT_TRUE(run.ok());
    EXPECT_GE(made, 4);
    return made - 4;
}

} // namespace

// Takes the number of setup allocations from one clean run, then builds one failing case per
// fault. Each case must give a failed run, a release result of 0, exactly one failure record at
// its expected line, and no blocks left with the operator.
void expectFrameLoopFailures(const std::string& name, const std::string& path, const LoopFailureLines& lines) {
    auto module = loadOperator(name);
    ASSERT_NE(module, nullptr);
    auto clean = noiseClip(44100, 4410);
    const int64_t effectAllocations = setupAllocations(*module, clean);
    struct Case {
        std::string what;
        host::BridgeFaults faults;
        int64_t failAllocation;
        int32_t line;
    };
    std::vector<Case> cases = {{"no format", {.noFormat = true}, -1, lines.noFormat},
                               {"no output block", {.failBlockAlloc = 0}, -1, lines.noOutputBlock},
                               {"block refused", {.refuseBlock = 1}, -1, lines.refused},
                               {"source block too long", {.sourceBlockFrames = 100961}, -1, 302}};
    for (int i = 0; i < 4; ++i)
        cases.push_back(
            {"array " + std::to_string(i), {}, effectAllocations + i, lines.arrays[static_cast<size_t>(i)]});
    for (int64_t k = 0; k < effectAllocations; ++k)
        cases.push_back({"effect allocation " + std::to_string(k), {}, k, 301});
    // A clip of 3 video frames: with an analysis pass, opGetAudio calls 0-2
    // read the clip and call 3 the requested frame.
    if (lines.analysisMissing != 0) {
        cases.push_back({"analysis frame missing", {.missingSourceCall = 1}, -1, lines.analysisMissing});
        cases.push_back({"requested frame missing", {.missingSourceCall = 3}, -1, lines.noSource});
    } else {
        cases.push_back({"source frame missing", {.missingSourceCall = 1}, -1, lines.noSource});
    }
    // Every case gets a fresh noise source. The allocation fault is cleared right after the run,
    // before any expectation can stop the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(name + ": " + c.what);
        auto source = noiseClip(44100, 4410);
        if (c.failAllocation >= 0) failModuleAllocation(module.get(), c.failAllocation);
        host::RunOptions options;
        options.faults = c.faults;
        host::RunResult run = host::runClip(*module, source, options);
        clearAllocationFault();
        EXPECT_FALSE(run.ok());
        EXPECT_EQ(run.release, 0);
        EXPECT_THAT(run.logs, ::testing::ElementsAre(failure(c.line, path)));
        EXPECT_EQ(run.blocksLeftWithOperator, 0u);
    }
}

// Output must not be empty, so an operator that writes nothing cannot pass on an empty comparison.
void expectSilenceStaysSilent(const std::string& name) {
    auto module = loadOperator(name);
    ASSERT_NE(module, nullptr);
    auto source = constantClip(44100, 20000, 0);
    host::RunResult run = host::runClip(*module, source);
    ASSERT_TRUE(run.ok()) << name;
    EXPECT_FALSE(run.output.empty()) << name;
    EXPECT_TRUE(std::all_of(run.output.begin(), run.output.end(), [](StereoFrame f) {
        return f == StereoFrame{0, 0};
    })) << name;
}

void expectNothingWrittenPastClipEnd(const std::string& name) {
    auto module = loadOperator(name);
    ASSERT_NE(module, nullptr);
    // A noise source rather than silence, so an operator that writes the last sample would usually
    // leave it non-zero.
    auto source = noiseClip(44100, 61740, 3);
    host::RunResult run = host::runClip(*module, source);
    ASSERT_TRUE(run.ok()) << name;
    ASSERT_EQ(run.output.size(), 61740u) << name;
    EXPECT_EQ(run.output[61739], (StereoFrame{0, 0})) << name;
}

} // namespace fxtest

namespace fxtest {

void expectStreamingFailures(const std::string& name, const std::string& path, const StreamFailureLines& lines) {
    auto module = loadOperator(name);
    ASSERT_NE(module, nullptr);
    auto clean = noiseClip(8000, 3000, 6);
    host::RunOptions cleanOptions;
    cleanOptions.outputBlockFrames = 256;
    // Setup allocations are counted with 256-frame output blocks, the same size the prepare cases
    // below use.
    const int64_t effectAllocations = setupAllocations(*module, clean, cleanOptions);
    // Each run clears the allocation fault before it returns. Every run, failing or not, must
    // leave no blocks with the operator.
    auto runWith = [&](host::BridgeFaults faults, uint32_t block, int64_t failAllocation = -1) {
        auto source = noiseClip(8000, 3000, 6);
        host::RunOptions options;
        options.faults = faults;
        options.outputBlockFrames = block;
        if (failAllocation >= 0) failModuleAllocation(module.get(), failAllocation);
        host::RunResult run = host::runClip(*module, source, options);
        clearAllocationFault();
        EXPECT_EQ(run.blocksLeftWithOperator, 0u) << name;
        return run;
    };
    // The single record must equal a failure at its own line, which checks level, path, code and
    // text. The line is returned so the caller can compare it. With no records, 0 is returned.
    auto onlyLine = [&](const host::RunResult& run) {
        EXPECT_EQ(run.logs.size(), 1u) << name;
        if (run.logs.empty()) return 0;
        EXPECT_EQ(run.logs[0], failure(run.logs[0].line, path)) << name;
        return run.logs[0].line;
    };

    // Prepare and the first call.
    struct Case {
        host::BridgeFaults faults;
        int64_t failAllocation;
        int32_t line;
    };
    // Block allocation 0 is the first block. The later indices, 1 and up, are tried per block size
    // further down.
    std::vector<Case> cases = {{{.noFormat = true}, -1, lines.noFormat},
                               {{.missingSourceCall = 1}, -1, lines.noSource},
                               {{.failBlockAlloc = 0}, -1, lines.firstBlock},
                               {{.outputBlockFrames = 0}, -1, 305}};
    for (int i = 0; i < 4; ++i) cases.push_back({{}, effectAllocations + i, lines.arrays[static_cast<size_t>(i)]});
    for (int64_t k = 0; k < effectAllocations; ++k) cases.push_back({{}, k, 301});
    for (const Case& c : cases) {
        host::RunResult run = runWith(c.faults, 256, c.failAllocation);
        EXPECT_FALSE(run.ok()) << name << " line " << c.line;
        EXPECT_EQ(onlyLine(run), c.line) << name;
    }

    // A block size whose run hands blocks over in the main loop and in the
    // tail and needs the final extra block.
    for (uint32_t block : {256u, 200u, 300u, 128u, 333u, 100u, 400u, 97u, 150u, 500u}) {
        const host::RunResult clean = runWith({}, block);
        ASSERT_TRUE(clean.ok()) << name;
        const auto puts = static_cast<int64_t>(clean.blocks);
        std::vector<int32_t> refused, reallocated;
        for (int64_t k = 0; k < puts; ++k) refused.push_back(onlyLine(runWith({.refuseBlock = k}, block)));
        for (int64_t k = 1; k <= puts - 1; ++k) reallocated.push_back(onlyLine(runWith({.failBlockAlloc = k}, block)));
        // The size is skipped when its run does not reach the final extra block or has no tail
        // hand-over.
        if (refused.back() != lines.finalRefused ||
            std::find(refused.begin(), refused.end(), lines.tailRefused) == refused.end())
            continue;
        EXPECT_EQ(refused.front(), lines.mainRefused) << name;
        for (int32_t line : refused)
            EXPECT_TRUE(line == lines.mainRefused || line == lines.tailRefused || line == lines.finalRefused) << name;
        EXPECT_EQ(reallocated.front(), lines.mainRealloc) << name;
        EXPECT_NE(std::find(reallocated.begin(), reallocated.end(), lines.tailRealloc), reallocated.end()) << name;
        for (int32_t line : reallocated) EXPECT_TRUE(line == lines.mainRealloc || line == lines.tailRealloc) << name;
        // Reached only for a size that passed the test above; the checks of other sizes are not
        // run.
        return;
    }
    // Recorded only when every listed size was skipped.
    ADD_FAILURE() << name << ": no block size gave main, tail and final hand-overs";
}

// Each run must succeed with an even block count. Every run must match the first run up to the
// length of the shortest output, and whatever any run writes past that length must be silence. The
// first run is returned, which with the default list is the 4096-frame one.
host::RunResult expectBlockSizeInvariance(const host::Module& module, host::ClipSource& source,
                                          std::initializer_list<uint32_t> blocks) {
    std::vector<host::RunResult> runs;
    for (uint32_t block : blocks) {
        host::RunOptions options;
        options.outputBlockFrames = block;
        runs.push_back(host::runClip(module, source, options));
        const host::RunResult& run = runs.back();
        EXPECT_TRUE(run.ok()) << "block " << block;
        EXPECT_EQ(run.blocks % 2, 0u) << "block " << block;
    }
    size_t shortest = SIZE_MAX;
    for (const auto& run : runs) shortest = std::min(shortest, run.output.size());
    for (size_t r = 1; r < runs.size(); ++r) {
        const auto& a = runs[0].output;
        const auto& b = runs[r].output;
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(shortest), b.begin()))
            << "block " << *(blocks.begin() + r) << " differs from block " << *blocks.begin();
    }
    for (const auto& run : runs)
        EXPECT_TRUE(
            std::all_of(run.output.begin() + static_cast<ptrdiff_t>(shortest), run.output.end(), [](StereoFrame f) {
                return f == StereoFrame{0, 0};
            }));
    return runs[0];
}

} // namespace fxtest

namespace fxtest {

void expectDescription(const std::string& name) {
    auto module = loadOperator(name);
    ASSERT_NE(module, nullptr);
    const OperatorDeclaration* declaration = findDeclaration(name);
    ASSERT_NE(declaration, nullptr);
    SCOPED_TRACE(name);
    std::vector<uint32_t> order;
    // The tag list is read up to OPE_END. It must hold exactly these tags in this order.
    for (const OperatorTag* t = module->tags(); t->tag != OPE_END; ++t) order.push_back(t->tag);
    EXPECT_EQ(order, (std::vector<uint32_t>{OPE_FLAGS, OPE_1, OPE_ACTION, OPE_13, OPE_ID, OPE_CONTROL1, OPE_CONTROL2,
                                            OPE_CONTROL3, OPE_CONTROL4, OPE_INSTANCE_SIZE}));
    EXPECT_EQ(module->describe(), module->tags());
    EXPECT_EQ(module->tag(OPE_FLAGS), declaration->flags);
    EXPECT_EQ(module->revision(), "$Id: " + name + ",v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $");
    // The host hands the module the size it publishes: its table's size
    // where pointers are the host's width, and room for wider layouts.
    if (kHostPointerWidth) {
        EXPECT_EQ(module->instanceSize(), declaration->tableBytes);
    } else {
        EXPECT_GE(module->instanceSize(), declaration->tableBytes);
    }
    size_t declared = 0;
    // Each of the four slots must be a slider or a choice on both sides, or empty on both. An
    // empty slot must have a zero control tag.
    for (int slot = 1; slot <= 4; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const ControlSlot& control = declaration->controls[static_cast<size_t>(slot - 1)];
        const SliderControl* slider = module->sliderRecord(slot);
        const ChoiceControl* choice = module->choiceRecord(slot);
        EXPECT_EQ(slider != nullptr, control.slider != nullptr);
        EXPECT_EQ(choice != nullptr, control.choice != nullptr);
        if (slider != nullptr && control.slider != nullptr) {
            ++declared;
            const SliderControl& d = *control.slider;
            EXPECT_EQ(slider->nameText, d.nameText);
            EXPECT_EQ(slider->flags, d.flags);
            EXPECT_EQ(slider->unitText, d.unitText);
            EXPECT_EQ(slider->minimum, d.minimum);
            EXPECT_EQ(slider->maximum, d.maximum);
            EXPECT_EQ(slider->value, d.value);
            // A slider with flags 0 takes its unit text from right after its name, at nameText +
            // 1. Any other slider has unit text 0.
            EXPECT_EQ(slider->unitText, slider->flags == 0 ? slider->nameText + 1u : 0u);
            // A display function is present exactly when the flags equal SLIDER_HAS_DISPLAY.
            EXPECT_EQ(slider->display != nullptr, slider->flags == SLIDER_HAS_DISPLAY);
            EXPECT_LE(slider->minimum, slider->value);
            EXPECT_LE(slider->value, slider->maximum);
        } else if (choice != nullptr && control.choice != nullptr) {
            ++declared;
            const ChoiceControl& d = *control.choice;
            EXPECT_EQ(choice->nameText, d.nameText);
            EXPECT_EQ(choice->flags, 0u);
            std::vector<uint32_t> texts, declaredTexts;
            // Both choice lists end at a zero entry. They must hold the same entries, and the
            // selected value must index into that list.
            for (const uint32_t* t = choice->choices; *t != 0; ++t) texts.push_back(*t);
            for (const uint32_t* t = d.choices; *t != 0; ++t) declaredTexts.push_back(*t);
            EXPECT_EQ(texts, declaredTexts);
            EXPECT_EQ(choice->value, d.value);
            EXPECT_LT(choice->value, texts.size());
        } else {
            EXPECT_EQ(module->tag(OPE_CONTROL1 + static_cast<uint32_t>(slot) - 1), 0u);
        }
    }
    // The module's parsed controls must be exactly the matched slots, and each one must have a
    // name.
    EXPECT_EQ(module->controls().size(), declared);
    for (const host::Control& c : module->controls()) EXPECT_FALSE(c.name.empty()) << "slot " << c.slot;
}

} // namespace fxtest
