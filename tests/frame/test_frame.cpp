// The operator frame through real loaded modules: description, the three
// loops, their failure points, display callbacks and the shared generator.
#include <gmock/gmock.h>

#include <numeric>

#include "frame/runtime.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Each value is i times step reduced modulo 30000, so for non-negative steps it stays below 30000
// and fits int16_t. With step 7, the first 1000 values are 0, 7, …, 6993 and never wrap.
std::vector<int16_t> ramp(size_t n, int16_t step = 1) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>((static_cast<int>(i) * step) % 30000);
    return s;
}

// Packs the bridge faults with an output block length in frames. At the default of 4096, every
// video frame of the test clips fits in one block.
RunOptions withFaults(BridgeFaults faults, uint32_t block = 4096) {
    RunOptions options;
    options.faults = faults;
    options.outputBlockFrames = block;
    return options;
}

} // namespace

// ---- Description ------------------------------------------------------------

TEST(Description, TagListIsStableOrderedAndEndsAfterInstanceSize) {
    // describe() must return the same pointer as tags() on repeated calls. The walk then stops at
    // OPE_END, so the order check also proves that OPE_INSTANCE_SIZE is the last tag before the
    // terminator.
    auto module = loadTestOperator("testgain");
    const OperatorTag* first = module->tags();
    EXPECT_EQ(module->describe(), first);
    EXPECT_EQ(module->describe(), first);
    std::vector<uint32_t> order;
    for (const OperatorTag* t = first; t->tag != OPE_END; ++t) order.push_back(t->tag);
    EXPECT_THAT(order, ElementsAre(OPE_FLAGS, OPE_1, OPE_ACTION, OPE_13, OPE_ID, OPE_CONTROL1, OPE_CONTROL2,
                                   OPE_CONTROL3, OPE_CONTROL4, OPE_INSTANCE_SIZE));
    EXPECT_EQ(module->tag(OPE_1), 6u);
    EXPECT_EQ(module->tag(OPE_13), 1u);
    EXPECT_EQ(module->revision(), "$Id: testgain,v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $");
    EXPECT_GE(module->instanceSize(), 200u);

    auto peak = loadTestOperator("testpeak");
    EXPECT_EQ(peak->tag(OPE_FLAGS), 0x100u);
    EXPECT_EQ(peak->tag(OPE_CONTROL4), 0u);
}

TEST(Description, ControlRecordsReadThroughTheCatalogue) {
    auto module = loadTestOperator("testgain");
    // The catalogue's first control, "Mix", is the one setControl(1, …) sets elsewhere in these
    // tests, so control numbers there count from 1.
    ASSERT_EQ(module->controls().size(), 4u);
    const Control& gain = module->controls()[0];
    EXPECT_EQ(gain.name, "Mix");
    EXPECT_EQ(gain.unit, "%");
    EXPECT_EQ(gain.minimum, 0);
    EXPECT_EQ(gain.maximum, 400);
    EXPECT_EQ(gain.defaultValue, 100);
    const SliderControl* speed = module->sliderRecord(4);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->flags, SLIDER_HAS_DISPLAY);
    EXPECT_EQ(speed->unitText, 0u);
}

TEST(Description, UnknownActionsAnswerZeroAndTouchNothing) {
    auto module = loadTestOperator("testgain");
    // Each action gets a fresh instance filled with 0xAB. Any byte that differs afterwards means
    // the action wrote to the instance even though it answered 0.
    for (uint16_t action : {0, 4, 5, 6, 7, 8, 9, 200}) {
        std::vector<uint8_t> instance(module->instanceSize(), 0xAB);
        EXPECT_EQ(callAction(*module, action, instance), 0) << action;
        EXPECT_TRUE(std::all_of(instance.begin(), instance.end(), [](uint8_t b) { return b == 0xAB; })) << action;
    }
    // Unknown actions must also leave no log record, unlike the null cases in the next test.
    EXPECT_THAT(takeLogRecords(), IsEmpty());
}

TEST(Description, NullCallOrInstanceFailsWithARecord) {
    auto module = loadTestOperator("testgain");
    using Action = int32_t (*)(OperatorCall*);
    // The OPE_ACTION tag holds the entry point itself, so it is cast back to a function pointer
    // and called directly, bypassing the runtime's checks.
    auto action = reinterpret_cast<Action>(module->tag(OPE_ACTION));
    // Drains records left by earlier work, so only this test's two failures are compared.
    takeLogRecords();
    EXPECT_EQ(action(nullptr), -1);
    // A zeroed call with a valid action but no instance must fail the same way as a null call,
    // each logging one record.
    OperatorCall call{};
    call.action = ACTION_PREPARE;
    EXPECT_EQ(action(&call), -1);
    EXPECT_THAT(takeLogRecords(), ElementsAre(failure(304, "src\\testgain"), failure(304, "src\\testgain")));
}

// ---- Display callbacks --------------------------------------------------------

TEST(Display, CatalogueFormTakesWholeAndTenth) {
    auto module = loadTestOperator("testgain");
    struct Case {
        int32_t value;
        const char* text;
    };
    // Values are tenths of a hertz: 5 is 0.5 and -25 is -2.5. A minus sign appears only when the
    // whole part is non-zero, so -5 shows as "0.5 Hz".
    for (Case c : {Case{5, "0.5 Hz"}, Case{-25, "-2.5 Hz"}, Case{100, "10.0 Hz"}, Case{-5, "0.5 Hz"}}) {
        int32_t result = 0;
        EXPECT_EQ(module->displayText(4, c.value, &result), c.text) << c.value;
        EXPECT_NE(result, 0);
    }
}

TEST(Display, CatalogueUnavailableWritesNothing) {
    auto module = loadTestOperator("testgain");
    // The catalogue is switched back on at the end. The checks before that are non-fatal EXPECTs,
    // so a failure cannot skip the restore.
    setCatalogueAvailable(false);
    int32_t result = -7;
    EXPECT_EQ(module->displayText(4, 5, &result), "");
    EXPECT_EQ(result, 0);
    setCatalogueAvailable(true);
}

// The value is squared and printed right-aligned in five places: 141 becomes 19881, and 3 becomes
// "    9". For 46341, the square 2147488281 minus 2^32 gives -2147479015.
TEST(Display, FixedFormSquaresWithA32BitProduct) {
    auto module = loadTestOperator("testpeak");
    EXPECT_EQ(module->displayText(3, 141), "19881 Hz");
    EXPECT_EQ(module->displayText(3, 3), "    9 Hz");
    // 65536² wraps to 0 in 32 bits; 46341² wraps negative.
    EXPECT_EQ(module->displayText(3, 65536), "    0 Hz");
    EXPECT_EQ(module->displayText(3, 46341), "-2147479015 Hz");
}

// ---- The shared generator ----------------------------------------------------

TEST(Random, ModulesShareTheProcessGenerator) {
    // Seeding with 0 pins the start of the shared sequence. The module run below reseeds with 0 so
    // that it begins from this same state.
    fxSrand(0);
    EXPECT_EQ(fxRand(), 38);
    EXPECT_EQ(fxRand(), 7719);
    EXPECT_EQ(fxRand(), 21238);
    EXPECT_EQ(fxRand(), 2437);

    // The module in noise mode draws from the same state: left sample i, then
    // right sample i, per sample in left-then-right step order.
    auto module = loadTestOperator("testgain");
    // Control 3 set to 1 selects the noise mode. 320 samples at 8000 Hz make exactly one video
    // frame, so one block's worth of draws is compared.
    module->setControl(3, 1);
    auto source = constantClip(8000, 320, 0);
    fxSrand(0);
    RunResult run = runClip(*module, source);
    // Controls are reset before the ASSERT, so a fatal failure cannot leave the noise mode set.
    module->resetControls();
    ASSERT_TRUE(run.ok());
    ProcessRandom random{0};
    std::vector<int16_t> left(320), right(320);
    // All 320 left draws come before any right draw. The module therefore runs its left step over
    // the whole block before its right step.
    for (auto& s : left) s = static_cast<int16_t>(random.draw());
    for (auto& s : right) s = static_cast<int16_t>(random.draw());
    EXPECT_EQ(leftOf(run.output), left);
    EXPECT_EQ(rightOf(run.output), right);
    // After the run, the process generator and the replica must agree. This shows that the
    // module's 640 draws advanced the executable's own generator.
    EXPECT_EQ(fxRand(), random.draw()); // the executable sees the module's draws
}

// A loop's draws, one at a time or a run at once (16 states side by side),
// are the generator's draws in turn, and it leaves the generator after them.
TEST(Random, LoopDrawsAreTheDrawsInTurn) {
    // The counts cover no run, a single draw, one short of a 16-wide batch, an exact batch, one
    // past it, two batches plus one, and many batches.
    for (const uint32_t count : {0u, 1u, 15u, 16u, 17u, 33u, 256u}) {
        fxSrand(5);
        ProcessRandom expected{5};
        std::vector<int32_t> drawn(count + 1);
        {
            // LoopRandom lives only inside this block. The fxRand check after the block therefore
            // sees whatever state it leaves behind when it ends.
            LoopRandom random;
            drawn[0] = random.next();
            random.draws(drawn.data() + 1, count);
        }
        for (uint32_t k = 0; k <= count; ++k) EXPECT_EQ(drawn[k], expected.draw()) << count << " draw " << k;
        EXPECT_EQ(fxRand(), expected.draw()) << count;
    }
}

// ---- Frame loop -----------------------------------------------------------

TEST(FrameLoop, ProcessesEveryFrameAndHandsBackSameLengthBlocks) {
    auto module = loadTestOperator("testgain");
    // Mix at 200 % doubles each sample, and limit16 keeps the doubled value in range. The ramp
    // tops out at 6993, so 13986 passes unclipped.
    module->setControl(1, 200);
    auto input = ramp(1000, 7);
    auto source = monoClip(8000, input);
    RunResult run = runClip(*module, source);
    module->resetControls();
    ASSERT_TRUE(run.ok()) << run.hostError;
    // At 8000 Hz each video frame is 320 samples, and every frame's block fits in 4096 frames.
    // That gives one block per video frame.
    EXPECT_EQ(run.videoFrames, 4u); // 320 + 320 + 320 + 40
    EXPECT_EQ(run.blocks, 4u);
    ASSERT_EQ(run.output.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(run.output[i].left, limit16(input[i] * 2)) << i;
    // Every block the operator took must have been handed back to the host by the end of the run.
    EXPECT_EQ(run.blocksLeftWithOperator, 0u);
    EXPECT_THAT(run.logs, IsEmpty());
}

TEST(FrameLoop, ClipLengthIsFramesOverRateTimesSampleRate) {
    auto module = loadTestOperator("testgain");
    struct Case {
        size_t samples;
        uint32_t rate;
        uint32_t expected;
    };
    // 35 frames at 25 fps and 44100 Hz: 35 / 25 * 44100 is 61739.99999999999
    // in double arithmetic, so the clip's last sample is never processed.
    for (Case c : {Case{441000, 44100, 441000}, Case{61740, 44100, 61739}, Case{1000, 8000, 1280}}) {
        auto source = constantClip(c.rate, c.samples, 1000);
        ManualRun run(*module, source);
        ASSERT_EQ(run.prepare(), 0);
        // The length the prepare step stored in the instance is read straight from it and compared
        // with the expected sample count.
        EXPECT_EQ(run.field<uint32_t>(4), c.expected);
        for (uint32_t f = 0; f < run.frameCount(); ++f) ASSERT_EQ(run.process(f), 0);
        EXPECT_EQ(run.release(), 0);
        // The last processed sample must still carry the constant 1000. Any sample past the stored
        // length must be zero.
        const size_t processed = std::min<size_t>(c.samples, c.expected);
        ASSERT_EQ(run.output().size(), c.samples);
        EXPECT_EQ(run.output()[processed - 1].left, 1000);
        if (processed < c.samples) {
            EXPECT_EQ(run.output()[processed].left, 0); // silence, not stale memory
        }
    }
}

TEST(FrameLoop, ModeWithoutAStepGivesSilence) {
    auto module = loadTestOperator("testgain");
    // Mode 7 has no processing step, so every output frame is silent rather than holding input or
    // stale data.
    module->setControl(3, 7);
    auto source = constantClip(8000, 700, 1234);
    RunResult run = runClip(*module, source);
    module->resetControls();
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.output, std::vector<StereoFrame>(700, StereoFrame{0, 0}));
}

TEST(FrameLoop, EveryFailurePointLogsItsLineAndLeavesNothingBehind) {
    auto module = loadTestOperator("testgain");
    const std::string path = "src\\testgain";
    struct Case {
        const char* what;
        BridgeFaults faults;
        int64_t failAllocation;
        int32_t line;
        bool inPrepare;
    };
    // failAllocation is the 0-based index of the module allocation that fails, and -1 means none
    // fails. inPrepare selects whether prepare or the first failing action must return -1.
    const Case cases[] = {
        {"no format", {.noFormat = true}, -1, 121, true},
        {"left scratch buffer", {}, 0, 301, true},
        {"right scratch buffer", {}, 1, 301, true},
        {"left input array", {}, 2, 133, true},
        {"right input array", {}, 3, 134, true},
        {"left output array", {}, 4, 135, true},
        {"right output array", {}, 5, 136, true},
        {"source block missing", {.missingSourceCall = 2}, -1, 140, false},
        {"source block too long", {.sourceBlockFrames = 100961}, -1, 302, false},
        {"no output block", {.failBlockAlloc = 1}, -1, 151, false},
        {"output block refused", {.refuseBlock = 0}, -1, 153, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = noiseClip(8000, 1000);
        // The allocation fault is armed just before the run and cleared just after. Otherwise it
        // would carry over into the next case or the next test.
        if (c.failAllocation >= 0) failModuleAllocation(module.get(), c.failAllocation);
        RunResult run = runClip(*module, source, withFaults(c.faults));
        clearAllocationFault();
        EXPECT_EQ(c.inPrepare ? run.prepare : run.failedAction, -1);
        // Release must still succeed after any failure, with exactly one record and no blocks held
        // back.
        EXPECT_EQ(run.release, 0);
        EXPECT_THAT(run.logs, ElementsAre(failure(c.line, path)));
        EXPECT_EQ(run.blocksLeftWithOperator, 0u);
        EXPECT_EQ(run.hostError, "");
    }
}

TEST(FrameLoop, RatesOfZeroAndBadControlsFailPrepare) {
    auto module = loadTestOperator("testgain");
    // A zero sample rate and zero frames per second fail in prepare with the same record. An
    // out-of-range value for control 2 fails with a different one.
    auto zeroRate = constantClip(0, 100, 1);
    RunResult noRate = runClip(*module, zeroRate);
    EXPECT_EQ(noRate.prepare, -1);
    auto source = constantClip(8000, 100, 1);
    RunOptions noFps;
    noFps.framesPerSecond = 0;
    RunResult noFrames = runClip(*module, source, noFps);
    EXPECT_EQ(noFrames.prepare, -1);
    module->setControl(2, -1);
    RunResult bad = runClip(*module, source);
    module->resetControls();
    EXPECT_EQ(bad.prepare, -1);
    EXPECT_THAT(noRate.logs, ElementsAre(failure(303, "src\\testgain")));
    EXPECT_THAT(noFrames.logs, ElementsAre(failure(303, "src\\testgain")));
    EXPECT_THAT(bad.logs, ElementsAre(failure(306, "src\\testgain")));
}

TEST(FrameLoop, ReleaseTwiceOrAfterAFailedPrepareFreesNothingTwice) {
    auto module = loadTestOperator("testgain");
    auto source = constantClip(8000, 400, 5);
    ManualRun run(*module, source);
    ASSERT_EQ(run.prepare(), 0);
    EXPECT_EQ(run.process(0), 0);
    EXPECT_EQ(run.release(), 0);
    // A second release of the same instance must return 0 without freeing anything again.
    EXPECT_EQ(run.release(), 0);

    ManualRun failed(*module, source);
    // Failing allocation 3 stops prepare partway through, so release must free only what was
    // actually allocated.
    failModuleAllocation(module.get(), 3);
    EXPECT_EQ(failed.prepare(), -1);
    clearAllocationFault();
    EXPECT_EQ(failed.release(), 0);
    EXPECT_EQ(failed.release(), 0);
    // Discards the record the failed prepare logged, so it does not reach later tests.
    takeLogRecords();
}

// ---- Two-pass loop ----------------------------------------------------------

TEST(TwoPassLoop, AnalysesTheWholeClipBeforeTheFirstFrame) {
    auto module = loadTestOperator("testpeak");
    std::vector<int16_t> left(1000, 100), right(1000, -50);
    // The analysis pass finds the peak, 8192, across the whole clip before any output. The gain
    // that brings it to 16384 is 2, so 100 becomes 200 and -50 becomes -100 from the very first
    // frame.
    right[900] = -8192; // the extreme is in the last frame, in the right channel
    auto source = clip(8000, left, right);
    RunResult run = runClip(*module, source);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.output.size(), 1000u);
    EXPECT_EQ(run.output[0].left, 200);
    EXPECT_EQ(run.output[0].right, -100);
    EXPECT_EQ(run.output[900].right, -16384);
}

TEST(TwoPassLoop, AbortKeepsTheGainOfTheFramesReadAndStillHandsOver) {
    auto module = loadTestOperator("testpeak");
    std::vector<int16_t> samples(1000, 100);
    samples[100] = 4096;  // frame 0
    samples[700] = 16384; // frame 2, not read before the abort
    auto source = monoClip(8000, samples);
    // The abort comes after two polls, so only frame 0 is analysed. Its peak is 4096, giving a
    // gain of 4: 100 becomes 400, and 16384 becomes 65536, which limits to 32767. All four blocks
    // are still handed over.
    RunResult run = runClip(*module, source, withFaults({.abortAfterPolls = 2}));
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.blocks, 4u);
    EXPECT_EQ(run.output[0].left, 400);
    EXPECT_EQ(run.output[100].left, 16384);
    EXPECT_EQ(run.output[700].left, 32767);
}

TEST(TwoPassLoop, UnexpectedModeIsLoggedAndTheBlockStillHandedOver) {
    auto module = loadTestOperator("testpeak");
    // Mode 3 runs without a record. Mode 4 logs the same record once per block: 700 samples make
    // three blocks (320, 320 and 60), each handed over as silence.
    module->setControl(1, 3);
    auto source = constantClip(8000, 700, 100);
    RunResult three = runClip(*module, source);
    module->setControl(1, 4);
    RunResult four = runClip(*module, source);
    module->resetControls();
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(three.output[0].left, 16384 + 3);
    ASSERT_TRUE(four.ok());
    EXPECT_EQ(four.blocks, 3u);
    EXPECT_EQ(four.output, std::vector<StereoFrame>(700, StereoFrame{0, 0}));
    const LogRecord unexpected{4, 168, "src\\testpeak", 0x10000, " "};
    EXPECT_THAT(four.logs, ElementsAre(unexpected, unexpected, unexpected));
}

TEST(TwoPassLoop, TwoInstancesPreparedTogetherAreBothAnalysed) {
    auto module = loadTestOperator("testpeak");
    auto quiet = constantClip(8000, 640, 1024);
    auto loud = constantClip(8000, 640, 8192);
    // Both instances are prepared before either processes, so each keeps its own analysis. Level
    // 1024 gets a gain of 16 and level 8192 a gain of 2, and both reach 16384.
    ManualRun a(*module, quiet), b(*module, loud);
    ASSERT_EQ(a.prepare(), 0);
    ASSERT_EQ(b.prepare(), 0);
    for (uint32_t f = 0; f < 2; ++f) {
        ASSERT_EQ(a.process(f), 0);
        ASSERT_EQ(b.process(f), 0);
    }
    EXPECT_EQ(a.release(), 0);
    EXPECT_EQ(b.release(), 0);
    EXPECT_EQ(a.output(), std::vector<StereoFrame>(640, StereoFrame{16384, 16384}));
    EXPECT_EQ(b.output(), std::vector<StereoFrame>(640, StereoFrame{16384, 16384}));
}

TEST(TwoPassLoop, WithoutAnalysisRequestTheGainStaysAsConfigured) {
    auto module = loadTestOperator("testpeak");
    // Control 2 set to 0 skips the analysis, so the gain stays at its configured value and the
    // input passes through unchanged.
    module->setControl(2, 0);
    auto source = constantClip(8000, 320, 1000);
    RunResult run = runClip(*module, source);
    module->resetControls();
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.output[0].left, 1000);
}

TEST(TwoPassLoop, FailurePoints) {
    auto module = loadTestOperator("testpeak");
    const std::string path = "src\\testpeak";
    struct Case {
        const char* what;
        BridgeFaults faults;
        int64_t failAllocation;
        int32_t line;
    };
    // The clip has 4 video frames: calls 0-3 of opGetAudio are the analysis pass.
    const Case cases[] = {
        {"no format", {.noFormat = true}, -1, 113},
        {"left input array", {}, 0, 125},
        {"right output array", {}, 3, 128},
        {"analysis frame missing", {.missingSourceCall = 2}, -1, 141},
        {"analysis frame too long", {.sourceBlockFrames = 100961}, -1, 302},
        {"requested frame missing", {.missingSourceCall = 4}, -1, 156},
        {"no output block", {.failBlockAlloc = 0}, -1, 171},
        {"output block refused", {.refuseBlock = 2}, -1, 174},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = noiseClip(8000, 1000);
        // These failure points differ only in where they fail. Any of them must make the run fail
        // with exactly one record and no block left with the operator.
        if (c.failAllocation >= 0) failModuleAllocation(module.get(), c.failAllocation);
        RunResult run = runClip(*module, source, withFaults(c.faults));
        clearAllocationFault();
        EXPECT_FALSE(run.ok());
        EXPECT_THAT(run.logs, ElementsAre(failure(c.line, path)));
        EXPECT_EQ(run.blocksLeftWithOperator, 0u);
    }
}

TEST(TwoPassLoop, AFailedAnalysisIsRetriedByTheNextCall) {
    auto module = loadTestOperator("testpeak");
    auto source = monoClip(8000, std::vector<int16_t>(640, 2048));
    ManualRun run(*module, source);
    // The second source call fails, which is during the analysis of process(0). The same
    // process(0) is then called again and must redo the analysis and succeed, logging only that
    // one failure.
    run.session().faults.missingSourceCall = 1;
    ASSERT_EQ(run.prepare(), 0);
    EXPECT_EQ(run.process(0), -1);
    EXPECT_EQ(run.process(0), 0);
    EXPECT_EQ(run.process(1), 0);
    EXPECT_EQ(run.release(), 0);
    // Level 2048 gets a gain of 8, which gives 16384 once the retried analysis completes.
    EXPECT_EQ(run.output(), std::vector<StereoFrame>(640, StereoFrame{16384, 16384}));
    EXPECT_THAT(takeLogRecords(), ElementsAre(failure(141, "src\\testpeak")));
}

// ---- Streaming loop ---------------------------------------------------------

namespace {

std::vector<int16_t> delayed(const std::vector<int16_t>& input, size_t delay) {
    // Builds the expected output of a fixed delay: `delay` zero samples followed by the whole
    // input.
    std::vector<int16_t> out(delay, 0);
    out.insert(out.end(), input.begin(), input.end());
    return out;
}

} // namespace

TEST(StreamingLoop, OutputDoesNotDependOnBlockSizeAndBlockCountIsEven) {
    for (const char* name : {"testdelay", "testlag"}) {
        auto module = loadTestOperator(name);
        auto input = ramp(1000, 13);
        auto source = monoClip(8000, input);
        for (uint32_t block : {4096u, 1000u, 100u, 7u, 1u}) {
            SCOPED_TRACE(std::string(name) + " block " + std::to_string(block));
            RunResult run = runClip(*module, source, withFaults({}, block));
            ASSERT_TRUE(run.ok());
            EXPECT_EQ(run.blocks % 2, 0u);
            // Both modules delay by 3 samples, so 1003 samples are produced. At block 100 that is
            // 11 blocks, padded to 12; at 7 it is 144, already even; at 1 it is 1003, padded to
            // 1004.
            const size_t produced = input.size() + 3;
            const size_t handed = (produced + block - 1) / block;
            EXPECT_EQ(run.blocks, handed + handed % 2); // the extra block only for an odd count
            ASSERT_GE(run.output.size(), produced);
            std::vector<int16_t> left = leftOf(run.output);
            left.resize(produced);
            EXPECT_EQ(left, delayed(input, 3));
            // Past the output, whole blocks are padded with silence.
            for (size_t i = produced; i < run.output.size(); ++i) ASSERT_EQ(run.output[i].left, 0) << i;
            EXPECT_EQ(run.blocksLeftWithOperator, 0u);
        }
    }
}

TEST(StreamingLoop, CountedTailAnnouncesTheEvenLength) {
    auto module = loadTestOperator("testdelay");
    // 440995 samples at 44100 Hz and 25 frames per second make 249.99… frames, which round up to
    // 250, already even.
    auto source = constantClip(44100, 441000 - 5, 1); // 250 frames
    RunResult run = runClip(*module, source);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.announcedFrames, 250);
    auto odd = constantClip(8000, 1000, 1); // 4 frames → 1280 samples → 4 frames
    EXPECT_EQ(runClip(*module, odd).announcedFrames, 4);
    // 1500 samples are 4.6875 frames, which round up to 5. The odd count is announced as 6,
    // matching the extra block the streaming loop adds.
    auto five = constantClip(8000, 1500, 1); // 5 frames → announced as 6
    EXPECT_EQ(runClip(*module, five).announcedFrames, 6);
}

TEST(StreamingLoop, PendingOutputIsHandedOverWhenTheTailProducesNothing) {
    auto module = loadTestOperator("testlag");
    module->setControl(1, 0); // no lag: the bounded tail has nothing to do
    auto input = ramp(1000, 3);
    auto source = monoClip(8000, input);
    // With no lag, 1000 samples in blocks of 300 are 300, 300, 300 and 100. The last, partly
    // filled block must still be handed over, giving 4 blocks, an even count that needs no extra.
    RunResult run = runClip(*module, source, withFaults({}, 300));
    module->resetControls();
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.blocks, 4u);
    std::vector<int16_t> left = leftOf(run.output);
    left.resize(1000);
    EXPECT_EQ(left, input);
}

TEST(StreamingLoop, FailurePoints) {
    auto module = loadTestOperator("testdelay");
    const std::string path = "src\\testdelay";
    struct Case {
        const char* what;
        BridgeFaults faults;
        int64_t failAllocation;
        int32_t line;
    };
    // 1000 samples and a delay of 3 in blocks of 100: puts 0-9 in the main
    // loop, 10 in the tail, 11 the extra block; allocations likewise.
    const Case cases[] = {
        {"no format", {.noFormat = true}, -1, 124},
        {"left input array", {}, 0, 136},
        {"right input array", {}, 1, 137},
        {"left output array", {}, 2, 138},
        {"right output array", {}, 3, 139},
        {"no first block", {.failBlockAlloc = 0}, -1, 150},
        {"source block missing", {.missingSourceCall = 1}, -1, 159},
        {"source block too long", {.sourceBlockFrames = 100961}, -1, 302},
        {"main hand-over refused", {.refuseBlock = 0}, -1, 172},
        {"main reallocation", {.failBlockAlloc = 1}, -1, 176},
        {"tail hand-over refused", {.refuseBlock = 10}, -1, 189},
        {"tail reallocation", {.failBlockAlloc = 11}, -1, 193},
        {"final hand-over refused", {.refuseBlock = 11}, -1, 204},
        {"empty output block", {.outputBlockFrames = 0}, -1, 305},
        {"output block too long", {.outputBlockFrames = 100961}, -1, 305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = noiseClip(8000, 1000);
        if (c.failAllocation >= 0) failModuleAllocation(module.get(), c.failAllocation);
        // Every case runs with blocks of 100, so the block indices in the cases follow the count
        // of 10 main, 1 tail and 1 extra. outputBlockFrames inside the faults overrides that to
        // reach the length check.
        RunResult run = runClip(*module, source, withFaults(c.faults, 100));
        clearAllocationFault();
        EXPECT_FALSE(run.ok());
        EXPECT_THAT(run.logs, ElementsAre(failure(c.line, path)));
        EXPECT_EQ(run.blocksLeftWithOperator, 0u);
        EXPECT_EQ(run.hostError, "");
    }
}

TEST(StreamingLoop, ReleaseReturnsAHeldBlock) {
    auto module = loadTestOperator("testdelay");
    auto source = constantClip(8000, 1000, 1);
    ManualRun run(*module, source);
    ASSERT_EQ(run.prepare(), 0);
    // The first frame's 320 samples do not fill a 4096-frame block, so the block stays with the
    // operator. Release must return it to the bridge.
    ASSERT_EQ(run.process(0), 0); // holds a half-filled block
    EXPECT_EQ(bridgeOutstandingBlocks(), 1u);
    EXPECT_EQ(run.release(), 0);
    EXPECT_EQ(bridgeOutstandingBlocks(), 0u);
    EXPECT_EQ(run.release(), 0);
}
