// The three audio loops every operator runs on, written once.
//
//   frame loop      one source block in, one output block of the same length
//                   out, per video frame
//   two-pass loop   the frame loop, preceded once per run by an analysis pass
//                   over the whole clip
//   streaming loop  output in blocks of the host's size, decoupled from the
//                   video frames, with a tail flushed after the last frame
//
// An effect describes itself to a loop with a struct holding its channel type,
// module source path, failure lines, setup steps, per-frame (or stream) steps
// and release: what each loop asks of it is a concept below (FrameEffect,
// TwoPassEffect, StreamingEffect). The loop owns the protocol: format, clip
// length, arrays, block traffic, failure records and clean-up.
#pragma once

#include <array>
#include <concepts>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "declaration.h"
#include "runtime.h"

// ---- Effect description pieces ----------------------------------------------

// Source lines of the log records a loop writes. The first group is each
// operator's own; the last group are failure points this implementation adds.
struct LoopLines {
    int32_t noFormat = 0;
    std::array<int32_t, 4> arrays{}; // left input, right input, left output, right output
    int32_t noSource = 0;            // the requested frame's source block is missing
    int32_t noOutputBlock = 0;       // frame loops: output block; streaming: first block
    int32_t refused = 0;             // frame loops: hand-over; streaming: main-loop hand-over
    int32_t analysisMissing = 0;     // two-pass: a source block of the analysis pass
    int32_t unexpectedMode = 0;      // two-pass: level 4, mode outside 0..3
    int32_t reallocFailed = 0;       // streaming: new block in the main loop
    int32_t tailRefused = 0;
    int32_t tailReallocFailed = 0;
    int32_t finalRefused = 0;
    int32_t setupFailed = 301;    // an effect buffer could not be allocated
    int32_t blockTooLarge = 302;  // a source block longer than the sample arrays
    int32_t badRate = 303;        // frame rate or sample rate 0
    int32_t badCall = 304;        // null call record or instance memory
    int32_t badOutputBlock = 305; // a host-sized output block of 0 or too many frames
    int32_t badControl = 306;     // a control value the effect cannot run with
    int32_t emptyClip = 307;      // a clip of no samples where the effect needs some
};

// The frame loop's usual lines, logged by the operators whose own description
// gives none for it.
inline constexpr LoopLines kFrameLoopLines{
    .noFormat = 121, .arrays = {133, 134, 135, 136}, .noSource = 140, .noOutputBlock = 151, .refused = 153};

// What a setup step reports. Steps that cannot fail may return void.
enum class Setup { ok, noMemory, badControl, emptyClip, alreadyLogged };

// Every channel state's first member, `clip`: the loops set the rate and the
// clip length and the effect's steps advance the position.
struct ChannelHeader {
    uint32_t sampleRate;
    uint32_t totalSamples;
    uint32_t position;
};

inline constexpr uint32_t kArraySamples = 100960;
inline constexpr uint32_t kArrayBytes = kArraySamples * 2;

// The per-channel cursors of a streaming engine.
struct StreamPort {
    uint32_t inputRemaining;
    uint32_t outputFill;
    uint32_t tailRemaining;
    int16_t* outputCursor;
    const int16_t* inputCursor;
};

struct StreamState {
    int16_t* leftOutput;
    int16_t* leftInput;
    int16_t* rightOutput;
    int16_t* rightInput;
    uint32_t blocksHandedOver;
    AudioBlock* currentBlock;
    uint32_t blockCapacity;
};

enum class Tail { counted, positionBounded };

// The clip's length in samples per channel as every loop computes it:
// frames ÷ frame rate × sample rate in double arithmetic, truncated, the low
// 32 bits kept. It can be one short of the exact product.
inline uint32_t clipSamples(uint32_t frameCount, uint32_t frameRate, uint32_t sampleRate) {
    const double exact = static_cast<double>(frameCount) / static_cast<double>(frameRate) * sampleRate;
    return static_cast<uint32_t>(static_cast<uint64_t>(toInt64(exact)));
}

namespace loop_detail {

inline void deinterleave(const AudioBlock& block, int16_t* left, int16_t* right) {
    for (uint32_t i = 0; i < block.frameCount; ++i) {
        left[i] = block.frames[i].left;
        right[i] = block.frames[i].right;
    }
}

inline void interleave(AudioBlock& block, uint32_t count, const int16_t* left, const int16_t* right) {
    for (uint32_t i = 0; i < count; ++i) block.frames[i] = StereoFrame{left[i], right[i]};
}

// One setup step on one channel: a step that reads controls also takes the
// run's settings, and one that asks the host something (the module form
// only) the host's services.
template <class Channel>
Setup runStep(auto step, Channel& channel, const ControlSettings& settings, const HostServices* host) {
    using Step = decltype(step);
    if constexpr (std::is_invocable_v<Step, Channel&, const ControlSettings&, const HostServices&>) {
        return step(channel, settings, *host);
    } else if constexpr (std::is_invocable_v<Step, Channel&, const ControlSettings&>) {
        if constexpr (std::is_void_v<decltype(step(channel, settings))>) {
            step(channel, settings);
            return Setup::ok;
        } else {
            return step(channel, settings);
        }
    } else if constexpr (std::is_void_v<decltype(step(channel))>) {
        step(channel);
        return Setup::ok;
    } else {
        return step(channel);
    }
}

// Whether a setup step asks the host (and so cannot run outside a module).
template <class Channel, class Step>
inline constexpr bool kStepAsksHost = std::is_invocable_v<Step, Channel&, const ControlSettings&, const HostServices&>;

// The effect's setup steps in order, each through `each(step)`, until one
// does not succeed; returns what the last one run reported.
template <class Effect, class Each>
Setup forEachSetupStep(Each each) {
    Setup result = Setup::ok;
    std::apply([&](auto... steps) { (void)(... && ((result = each(steps)) == Setup::ok)); }, Effect::setup);
    return result;
}

// Every setup step for the left channel, then for the right.
template <class Effect, class Channel>
Setup setUpChannels(Channel& left, Channel& right, const ControlSettings& settings, const HostServices* host) {
    return forEachSetupStep<Effect>([&](auto step) {
        const Setup result = runStep(step, left, settings, host);
        return result == Setup::ok ? runStep(step, right, settings, host) : result;
    });
}

inline bool validCall(const OperatorCall* call) { return call != nullptr && call->instance != nullptr; }

// Channel states live in host memory the loops zero and copy as bytes.
template <class Channel>
ChannelHeader& header(Channel& channel) {
    static_assert(std::is_standard_layout_v<Channel> && std::is_trivially_copyable_v<Channel>);
    static_assert(offsetof(Channel, clip) == 0);
    return channel.clip;
}

// Gives each channel, zeroed by the caller, the clip's rate and length.
template <class... Channels>
void startClip(uint32_t sampleRate, uint32_t totalSamples, Channels&... channels) {
    ((header(channels).sampleRate = sampleRate, header(channels).totalSamples = totalSamples), ...);
}

} // namespace loop_detail

// ---- What a loop asks of an effect --------------------------------------------

// Every loop: a channel state that starts with its ChannelHeader `clip` and
// lives in host memory as bytes, the module's source path and log lines,
// the setup steps (a tuple of functions taking a channel, returning Setup or
// nothing) and a release that frees what they allocated.
template <class Effect>
concept EffectDescription = requires(typename Effect::Channel& channel) {
    requires std::is_standard_layout_v<typename Effect::Channel>;
    requires std::is_trivially_copyable_v<typename Effect::Channel>;
    { channel.clip } -> std::same_as<ChannelHeader&>;
    { Effect::sourcePath } -> std::convertible_to<const char*>;
    { Effect::lines } -> std::convertible_to<LoopLines>;
    std::tuple_size<std::remove_cvref_t<decltype(Effect::setup)>>::value;
    Effect::release(channel);
};

// The frame loop: per-frame steps (a tuple; with more than one, `mode`
// picks one from the left channel) and 16-bit input and output arrays in
// each channel.
template <class Effect>
concept FrameEffect = EffectDescription<Effect> && requires(typename Effect::Channel& channel) {
    std::tuple_size<std::remove_cvref_t<decltype(Effect::steps)>>::value;
    { channel.input } -> std::same_as<int16_t*&>;
    { channel.output } -> std::same_as<int16_t*&>;
};

// The two-pass loop: a frame effect whose channel asks for the analysis
// (analysisRequest) and keeps the peak and trough it measures; analyse
// takes a frame's input, deriveGain the result.
template <class Effect>
concept TwoPassEffect = FrameEffect<Effect> && requires(typename Effect::Channel& channel, uint32_t count) {
    channel.analysisRequest;
    channel.peak;
    channel.trough;
    Effect::analyse(channel, count);
    Effect::deriveGain(channel);
};

// The streaming loop: a StreamPort `port` in each channel, processStep and
// tailStep (each given the block capacity), the tail's form, and its
// length (counted) or the read position it runs to (position-bounded).
template <class Effect>
concept StreamingEffect = EffectDescription<Effect> && requires(typename Effect::Channel& channel, uint32_t count) {
    { channel.port } -> std::same_as<StreamPort&>;
    { Effect::tail } -> std::convertible_to<Tail>;
    Effect::processStep(channel, count);
    Effect::tailStep(channel, count);
};

// ---- Common prepare and release -------------------------------------------

// Shared by the three loops. Layout supplies the instance record and the four
// array pointers; Effect the description.
template <EffectDescription Effect, class Layout>
struct LoopCommon {
    using Channel = typename Effect::Channel;
    using Instance = typename Layout::Instance;

    static Instance& instance(OperatorCall* call) { return *static_cast<Instance*>(call->instance); }

    static int32_t fail(const HostServices& host, int32_t line) {
        logFailure(host, line, Effect::sourcePath);
        return -1;
    }
    static bool failed(const HostServices& host, int32_t line) {
        logFailure(host, line, Effect::sourcePath);
        return false;
    }

    static void releaseEffect(Instance& inst) {
        Effect::release(inst.left);
        Effect::release(inst.right);
    }

    static void releaseArrays(Instance& inst) {
        for (int16_t** array : Layout::arrays(inst)) releaseMemory(*array);
    }

    // Prepare up to the loop-specific completion; -1 leaves nothing allocated.
    static int32_t prepare(OperatorCall* call, const ControlSettings& settings, const HostServices& host) {
        Instance& inst = instance(call);
        std::memset(static_cast<void*>(&inst), 0, sizeof(Instance));
        const AudioFormat* format = host.getAudioInfo();
        if (format == nullptr) return fail(host, Effect::lines.noFormat);
        if (format->sampleRate == 0 || call->frameRate == 0) return fail(host, Effect::lines.badRate);

        loop_detail::startClip(format->sampleRate, clipSamples(call->frameCount, call->frameRate, format->sampleRate),
                               inst.left, inst.right);

        const Setup result = loop_detail::setUpChannels<Effect>(inst.left, inst.right, settings, &host);
        if (result != Setup::ok) {
            releaseEffect(inst);
            if (result == Setup::noMemory) logFailure(host, Effect::lines.setupFailed, Effect::sourcePath);
            if (result == Setup::badControl) logFailure(host, Effect::lines.badControl, Effect::sourcePath);
            if (result == Setup::emptyClip) logFailure(host, Effect::lines.emptyClip, Effect::sourcePath);
            return -1;
        }

        const auto arrays = Layout::arrays(inst);
        for (size_t i = 0; i < arrays.size(); ++i) {
            *arrays[i] = static_cast<int16_t*>(allocateZeroed(kArrayBytes));
            if (*arrays[i] == nullptr) {
                releaseArrays(inst);
                releaseEffect(inst);
                return fail(host, Effect::lines.arrays[i]);
            }
        }
        return 0;
    }

    // Release never fails and may be called again: every pointer is nulled
    // as it is freed.
    static int32_t release(OperatorCall* call, const HostServices& host) {
        Instance& inst = instance(call);
        releaseArrays(inst);
        if constexpr (requires { inst.stream; }) {
            if (inst.stream.currentBlock != nullptr) host.freeAudio(inst.stream.currentBlock);
            inst.stream.currentBlock = nullptr;
        }
        releaseEffect(inst);
        return 0;
    }

    // Reads the source block of one video frame into two input arrays.
    // Returns the frame count, or -1 after logging.
    static int64_t readSource(const HostServices& host, uint32_t frameIndex, int32_t missingLine, int16_t* left,
                              int16_t* right) {
        AudioBlock* source = host.getAudio(0, frameIndex, 0);
        if (source == nullptr) return fail(host, missingLine);
        const uint32_t count = source->frameCount;
        if (count > kArraySamples) {
            host.freeAudio(source);
            return fail(host, Effect::lines.blockTooLarge);
        }
        loop_detail::deinterleave(*source, left, right);
        host.freeAudio(source);
        return count;
    }

    template <class Prepare, class Release, class Process>
    static int32_t dispatch(OperatorCall* call, const HostServices& host, Prepare prepareAction, Release releaseAction,
                            Process processAction) {
        if (!loop_detail::validCall(call)) {
            logFailure(host, Effect::lines.badCall, Effect::sourcePath);
            return -1;
        }
        switch (call->action) {
        case ACTION_PREPARE: return prepareAction(call);
        case ACTION_RELEASE: return releaseAction(call);
        case ACTION_PROCESS: return processAction(call);
        default: return 0;
        }
    }
};

// ---- Frame loop -----------------------------------------------------------

template <class Channel>
struct ChannelPair {
    Channel left;
    Channel right;
};

// The frame loops' instance layout: the four arrays are the channels' own.
template <class PairInstance>
struct ChannelArrays {
    using Instance = PairInstance;
    static std::array<int16_t**, 4> arrays(Instance& i) {
        return {&i.left.input, &i.right.input, &i.left.output, &i.right.output};
    }
};

template <FrameEffect Effect>
struct FrameLoop {
    using Channel = typename Effect::Channel;
    using Layout = ChannelArrays<ChannelPair<Channel>>;
    using Instance = typename Layout::Instance;
    using Common = LoopCommon<Effect, Layout>;

    // A step takes one channel, left then right; or both at once, for an
    // effect that runs its two independent channels side by side (a pair
    // step: it draws nothing, so the order between the channels is free).
    template <auto Step>
    static void runStep(Instance& inst, uint32_t count) {
        if constexpr (std::is_invocable_v<decltype(Step), Channel&, Channel&, uint32_t>) {
            Step(inst.left, inst.right, count);
        } else {
            Step(inst.left, count);
            Step(inst.right, count);
        }
    }

#if defined(FX_WIDE_REGISTERS)
    // The step with everything it calls inside the module compiled again
    // for wide registers, for an effect that declares `runsWide` (block
    // loops gain; loops dominated by library calls or one sample at a time
    // lose a little to the wider registers' start-up and clock).
    template <auto Step>
    FX_WIDE __attribute__((flatten)) static void runStepWide(Instance& inst, uint32_t count) {
        runStep<Step>(inst, count);
    }
#endif

    template <auto Step>
    static void runStepOnThisProcessor(Instance& inst, uint32_t count) {
#if defined(FX_WIDE_REGISTERS)
        if constexpr (requires { requires Effect::runsWide; })
            if (wideRegisters()) return runStepWide<Step>(inst, count);
#endif
        runStep<Step>(inst, count);
    }

    // Runs the per-frame step the left channel's mode selects (or the only
    // one). Returns false when the mode selects none.
    static bool runSteps(Instance& inst, uint32_t count) {
        constexpr size_t stepCount = std::tuple_size_v<decltype(Effect::steps)>;
        size_t mode = 0;
        if constexpr (stepCount > 1) mode = Effect::mode(inst.left);
        return [&]<size_t... Index>(std::index_sequence<Index...>) {
            return ((Index == mode && (runStepOnThisProcessor<std::get<Index>(Effect::steps)>(inst, count), true)) ||
                    ...);
        }
        (std::make_index_sequence<stepCount>{});
    }

    // One video frame: source block in, same-length block out. Output a step
    // does not write (past the clip's end, no step for the mode) is silence.
    static int32_t processFrame(const HostServices& host, Instance& inst, uint32_t frameIndex, bool logUnexpectedMode) {
        const int64_t count =
            Common::readSource(host, frameIndex, Effect::lines.noSource, inst.left.input, inst.right.input);
        if (count < 0) return -1;
        const auto n = static_cast<uint32_t>(count);
        std::memset(inst.left.output, 0, n * sizeof(int16_t));
        std::memset(inst.right.output, 0, n * sizeof(int16_t));
        if (!runSteps(inst, n) && logUnexpectedMode)
            host.message(LOG_UNEXPECTED_MODE, Effect::lines.unexpectedMode, Effect::sourcePath, LOG_CODE, " ");

        AudioBlock* out = host.allocAudio(n, sizeof(StereoFrame));
        if (out == nullptr) return Common::fail(host, Effect::lines.noOutputBlock);
        loop_detail::interleave(*out, n, inst.left.output, inst.right.output);
        if (host.putAudio(out, 0) != 0) {
            host.freeAudio(out);
            return Common::fail(host, Effect::lines.refused);
        }
        return 0;
    }

    static int32_t action(OperatorCall* call, const ControlSettings& settings, const HostServices& host) {
        return Common::dispatch(
            call, host, [&](OperatorCall* c) { return Common::prepare(c, settings, host); },
            [&](OperatorCall* c) { return Common::release(c, host); },
            [&](OperatorCall* c) { return processFrame(host, Common::instance(c), c->frameIndex, false); });
    }
};

// ---- Two-pass loop ----------------------------------------------------------

// The pending analysis flag lives in the instance, so two instances of one
// module never share it.
template <TwoPassEffect Effect>
struct TwoPassLoop {
    using Channel = typename Effect::Channel;
    struct Instance : ChannelPair<Channel> {
        uint8_t analysisPending;
    };
    using Layout = ChannelArrays<Instance>;
    using Common = LoopCommon<Effect, Layout>;
    using Frames = FrameLoop<Effect>;

    static int32_t prepare(OperatorCall* call, const ControlSettings& settings, const HostServices& host) {
        if (Common::prepare(call, settings, host) != 0) return -1;
        Instance& inst = Common::instance(call);
        inst.analysisPending = inst.left.analysisRequest != 0 ? 1 : 0;
        return 0;
    }

    // Reads the clip once (or until the user aborts) and derives the gain.
    // A failed pass leaves the flag set, so the next call measures again.
    static int32_t analyse(const HostServices& host, OperatorCall* call, Instance& inst) {
        inst.left.clip.position = inst.right.clip.position = 0;
        for (uint32_t i = 0; i < call->frameCount; ++i) {
            if (host.chkAbort() != 0) break;
            const int64_t count =
                Common::readSource(host, i, Effect::lines.analysisMissing, inst.left.input, inst.right.input);
            if (count < 0) return -1;
            Effect::analyse(inst.left, static_cast<uint32_t>(count));
            Effect::analyse(inst.right, static_cast<uint32_t>(count));
        }
        inst.left.peak = inst.right.peak = std::max(inst.left.peak, inst.right.peak);
        inst.left.trough = inst.right.trough = std::min(inst.left.trough, inst.right.trough);
        Effect::deriveGain(inst.left);
        Effect::deriveGain(inst.right);
        inst.left.clip.position = inst.right.clip.position = 0;
        inst.analysisPending = 0;
        return 0;
    }

    static int32_t process(OperatorCall* call, const HostServices& host) {
        Instance& inst = Common::instance(call);
        if (inst.analysisPending != 0 && analyse(host, call, inst) != 0) return -1;
        return Frames::processFrame(host, inst, call->frameIndex, true);
    }

    static int32_t action(OperatorCall* call, const ControlSettings& settings, const HostServices& host) {
        return Common::dispatch(
            call, host, [&](OperatorCall* c) { return prepare(c, settings, host); },
            [&](OperatorCall* c) { return Common::release(c, host); },
            [&](OperatorCall* c) { return process(c, host); });
    }
};

// ---- Streaming loop ---------------------------------------------------------

// Effects that change the output length also supply stretchFactor.
template <StreamingEffect Effect>
struct StreamingLoop {
    using Channel = typename Effect::Channel;
    struct Instance : ChannelPair<Channel> {
        StreamState stream;
    };
    struct Layout {
        using Instance = StreamingLoop::Instance;
        static std::array<int16_t**, 4> arrays(Instance& i) {
            return {&i.stream.leftInput, &i.stream.rightInput, &i.stream.leftOutput, &i.stream.rightOutput};
        }
    };
    using Common = LoopCommon<Effect, Layout>;

    static void rewindOutput(Instance& inst) {
        inst.left.port.outputFill = inst.right.port.outputFill = 0;
        inst.left.port.outputCursor = inst.stream.leftOutput;
        inst.right.port.outputCursor = inst.stream.rightOutput;
    }

    // Takes a new host-sized block as currentBlock; false after logging.
    static bool takeBlock(const HostServices& host, Instance& inst, int32_t missingLine, bool zeroed) {
        AudioBlock* block = host.allocAudio(0, 0);
        if (block == nullptr) return Common::failed(host, missingLine);
        if (block->frameCount == 0 || block->frameCount > kArraySamples) {
            host.freeAudio(block);
            return Common::failed(host, Effect::lines.badOutputBlock);
        }
        if (zeroed) std::memset(block->frames, 0, block->frameCount * sizeof(StereoFrame));
        inst.stream.currentBlock = block;
        inst.stream.blockCapacity = block->frameCount;
        return true;
    }

    // Hands over currentBlock (frames past the fill are silence) and takes
    // the next one.
    static bool handOver(const HostServices& host, Instance& inst, int32_t refusedLine, int32_t reallocLine,
                         bool zeroNext) {
        StreamState& s = inst.stream;
        const uint32_t fill = std::min(inst.left.port.outputFill, s.blockCapacity);
        loop_detail::interleave(*s.currentBlock, fill, s.leftOutput, s.rightOutput);
        std::memset(s.currentBlock->frames + fill, 0, (s.blockCapacity - fill) * sizeof(StereoFrame));
        AudioBlock* block = s.currentBlock;
        s.currentBlock = nullptr;
        if (host.putAudio(block, 0) != 0) {
            host.freeAudio(block);
            return Common::failed(host, refusedLine);
        }
        s.blocksHandedOver += 1;
        rewindOutput(inst);
        return takeBlock(host, inst, reallocLine, zeroNext);
    }

    static int32_t prepare(OperatorCall* call, const ControlSettings& settings, const HostServices& host) {
        if (Common::prepare(call, settings, host) != 0) return -1;
        Instance& inst = Common::instance(call);
        rewindOutput(inst);
        inst.stream.blocksHandedOver = 0;
        inst.stream.currentBlock = nullptr;
        if constexpr (requires { Effect::stretchFactor(inst.left); }) {
            const double frames = static_cast<double>(inst.left.clip.totalSamples) * Effect::stretchFactor(inst.left) *
                                  static_cast<double>(call->frameRate) / static_cast<double>(inst.left.clip.sampleRate);
            auto videoFrames = static_cast<uint32_t>(static_cast<uint64_t>(toInt64(frames)));
            if (videoFrames % 2 != 0) videoFrames += 1;
            host.setLength(videoFrames, 0);
        }
        return 0;
    }

    // No rate, length or tail makes a stream endless: the tail stops once the
    // stream has handed over this many frames.
    static constexpr uint64_t kMostStreamFrames = uint64_t{1} << 31;
    static bool outputBoundReached(const Instance& inst) {
        return uint64_t{inst.stream.blocksHandedOver} * inst.stream.blockCapacity >= kMostStreamFrames;
    }

    static bool tailRemains(const Instance& inst) {
        if constexpr (Effect::tail == Tail::counted) {
            return inst.left.port.tailRemaining != 0;
        } else {
            return static_cast<double>(inst.left.clip.position) > Effect::readPosition(inst.left) &&
                   inst.left.clip.position <= inst.left.clip.totalSamples;
        }
    }

    static int32_t process(OperatorCall* call, const HostServices& host) {
        Instance& inst = Common::instance(call);
        StreamState& s = inst.stream;
        if (s.currentBlock == nullptr && !takeBlock(host, inst, Effect::lines.noOutputBlock, false)) return -1;

        bool readThisCall = false;
        while (inst.left.clip.position < inst.left.clip.totalSamples) {
            host.chkAbort();
            if (inst.left.port.inputRemaining == 0) {
                if (readThisCall) break;
                readThisCall = true;
                const int64_t count =
                    Common::readSource(host, call->frameIndex, Effect::lines.noSource, s.leftInput, s.rightInput);
                if (count < 0) return -1;
                inst.left.port.inputRemaining = inst.right.port.inputRemaining = static_cast<uint32_t>(count);
                inst.left.port.inputCursor = s.leftInput;
                inst.right.port.inputCursor = s.rightInput;
            }
            Effect::processStep(inst.left, s.blockCapacity);
            Effect::processStep(inst.right, s.blockCapacity);
            if (inst.left.port.outputFill == s.blockCapacity &&
                !handOver(host, inst, Effect::lines.refused, Effect::lines.reallocFailed, false))
                return -1;
        }
        if (call->frameIndex != call->frameCount - 1) return 0;

        if constexpr (Effect::tail == Tail::counted)
            inst.left.port.tailRemaining = inst.right.port.tailRemaining = Effect::tailLength(inst.left);
        while (tailRemains(inst) && !outputBoundReached(inst)) {
            Effect::tailStep(inst.left, s.blockCapacity);
            Effect::tailStep(inst.right, s.blockCapacity);
            if (inst.left.port.outputFill != 0 &&
                !handOver(host, inst, Effect::lines.tailRefused, Effect::lines.tailReallocFailed, true))
                return -1;
        }
        // Output still pending (a tail that produced nothing) is not lost.
        if (inst.left.port.outputFill != 0 &&
            !handOver(host, inst, Effect::lines.tailRefused, Effect::lines.tailReallocFailed, true))
            return -1;

        // The host takes an even number of blocks: an odd count ends with one
        // of silence (the current block may be one taken in the main loop,
        // holding whatever the host's memory held).
        if (s.blocksHandedOver % 2 != 0) {
            AudioBlock* block = s.currentBlock;
            s.currentBlock = nullptr;
            std::memset(block->frames, 0, block->frameCount * sizeof(StereoFrame));
            if (host.putAudio(block, 0) != 0) {
                host.freeAudio(block);
                return Common::fail(host, Effect::lines.finalRefused);
            }
            s.blocksHandedOver += 1;
        }
        return 0;
    }

    static int32_t action(OperatorCall* call, const ControlSettings& settings, const HostServices& host) {
        return Common::dispatch(
            call, host, [&](OperatorCall* c) { return prepare(c, settings, host); },
            [&](OperatorCall* c) { return Common::release(c, host); },
            [&](OperatorCall* c) { return process(c, host); });
    }
};
