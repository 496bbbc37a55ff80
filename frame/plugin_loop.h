// The plug-in loop: an effect's per-frame steps run on a plug-in host's float
// buffers, for the operators whose output has one sample per input sample
// and needs nothing but the samples already seen (the frame-loop operators,
// and two-pass operators that skip their analysis).
//
//   float in ─► × 32768, 16-bit store ─► the effect's steps ─► ÷ 32768 ─► float out
//
// (both conversions a block at a time, in vector registers: float_samples.h).
//
// The steps run on one video frame's samples at a time, at the frame rate the
// front end gives (25 frames per second in the LADSPA and LV2 bridges, as in
// the stand-in host). The clip has no end a plug-in host would tell:
// the channel's clip length is the largest the header holds (2^32 − 1
// samples, over 27 hours at 44.1 kHz); past it the steps write nothing and
// the output is silence. The effect is set up with the values the front end
// hands to start, the instance's own, left channel first, as the module's
// prepare does it.
//
// Every instance owns its generator state: it starts, at each set-up, from
// the state of a process that has not drawn, and is lent to the thread's
// generator only while the instance's code runs. An effect that draws per
// sample (drawsPerSample) draws, in the module, the left channel's whole
// video frame before the right's; here the left channel's draws of a frame
// are taken when the frame starts, by a look-ahead copy of the left channel
// run on silence (its draws do not depend on the samples), which tells where
// the right channel's draws begin. So the output is the module's whatever
// the host's block sizes, without latency.
#pragma once

#include <array>
#include <limits>

#include "float_samples.h"
#include "loops.h"
#include "registry.h"

// The generator state an owner keeps between runs, lent to the thread's
// generator while the owner's code draws.
class LentRandom {
public:
    explicit LentRandom(uint32_t& owned) : owned_(owned) { fxRandomState = owned; }
    ~LentRandom() { owned_ = fxRandomState; }
    LentRandom(const LentRandom&) = delete;
    LentRandom& operator=(const LentRandom&) = delete;

private:
    uint32_t& owned_;
};

template <FrameEffect Effect, const OperatorDeclaration& Declaration>
struct PluginLoop {
    using Channel = typename Effect::Channel;
    using Frames = FrameLoop<Effect>;
    static constexpr bool kDrawsPerSample = requires { requires Effect::drawsPerSample; };
    static_assert(
        ![]<class... Steps>(std::tuple<Steps...>) {
            return (loop_detail::kStepAsksHost<Channel, Steps> || ...);
        }(Effect::setup),
        "a setup step that asks the host cannot run outside a module");

    // Arrays: left and right input, left and right output, and for an effect
    // that draws per sample the look-ahead's silent input and its output.
    static constexpr size_t kArrays = kDrawsPerSample ? 6 : 4;

    struct Instance {
        typename Frames::Instance channels;
        Channel lookAhead; // the left channel's copy, for an effect that draws per sample
        std::array<int16_t*, kArrays> arrays;
        uint32_t sampleRate;
        uint32_t framesPerSecond;
        bool started;
        uint64_t position; // samples run since the effect was set up
        // The video frame holding `position`, kept between blocks (its
        // bounds take divisions); empty before the first.
        uint64_t frameStart, frameEnd;
        // Generator states: the instance's own, and where the left and the
        // right channel are in the current video frame's draws.
        uint32_t random, leftRandom, rightRandom;
    };

    // The video frame holding `position`: its first sample and the one past its last.
    struct FrameSpan {
        uint64_t start, end;
    };
    static FrameSpan frameAt(uint64_t position, uint32_t sampleRate, uint64_t framesPerSecond) {
        uint64_t frame = position * framesPerSecond / sampleRate;
        while ((frame + 1) * sampleRate / framesPerSecond <= position) ++frame;
        return {frame * sampleRate / framesPerSecond, (frame + 1) * sampleRate / framesPerSecond};
    }

    // The video frame holding the instance's position, found again once it is past.
    static FrameSpan currentFrame(Instance& inst) {
        if (inst.position >= inst.frameEnd) {
            const FrameSpan frame = frameAt(inst.position, inst.sampleRate, inst.framesPerSecond);
            inst.frameStart = frame.start;
            inst.frameEnd = frame.end;
        }
        return {inst.frameStart, inst.frameEnd};
    }

    static void* create(uint32_t sampleRate, uint32_t framesPerSecond) {
        // The host's format record holds the rate in 16 bits; a video frame
        // holds at least one sample.
        if (sampleRate == 0 || sampleRate > std::numeric_limits<uint16_t>::max()) return nullptr;
        if (framesPerSecond == 0 || framesPerSecond > sampleRate) return nullptr;
        auto* inst = static_cast<Instance*>(allocateZeroed(sizeof(Instance)));
        if (inst == nullptr) return nullptr;
        inst->sampleRate = sampleRate;
        inst->framesPerSecond = framesPerSecond;
        for (int16_t*& array : inst->arrays) {
            array = static_cast<int16_t*>(allocateZeroed(kArrayBytes));
            if (array == nullptr) {
                destroy(inst);
                return nullptr;
            }
        }
        return inst;
    }

    static void releaseEffect(Instance& inst) {
        Effect::release(inst.channels.left);
        Effect::release(inst.channels.right);
        if constexpr (kDrawsPerSample) Effect::release(inst.lookAhead);
    }

    // The setup steps, left then right; the look-ahead copy is set up after
    // the left channel from the generator state the left channel saw.
    static Setup setUp(Instance& inst, const ControlSettings& settings) {
        if constexpr (!kDrawsPerSample) {
            return loop_detail::setUpChannels<Effect>(inst.channels.left, inst.channels.right, settings, nullptr);
        } else {
            return loop_detail::forEachSetupStep<Effect>([&](auto step) {
                const uint32_t before = fxRandomState;
                Setup result = loop_detail::runStep(step, inst.channels.left, settings, nullptr);
                const uint32_t after = fxRandomState;
                fxRandomState = before;
                if (result == Setup::ok) result = loop_detail::runStep(step, inst.lookAhead, settings, nullptr);
                fxRandomState = after;
                return result == Setup::ok ? loop_detail::runStep(step, inst.channels.right, settings, nullptr)
                                           : result;
            });
        }
    }

    static bool start(void* instance, const ControlValues& values) {
        auto& inst = *static_cast<Instance*>(instance);
        stop(instance);
        std::memset(static_cast<void*>(&inst.channels), 0, sizeof inst.channels);
        std::memset(static_cast<void*>(&inst.lookAhead), 0, sizeof inst.lookAhead);
        loop_detail::startClip(inst.sampleRate, std::numeric_limits<uint32_t>::max(), inst.channels.left,
                               inst.channels.right, inst.lookAhead);
        inst.random = kProcessRandomFirstState;
        Setup result;
        {
            const LentRandom lent(inst.random);
            result = setUp(inst, ControlSettings{&Declaration, values});
        }
        if (result != Setup::ok) {
            releaseEffect(inst);
            return false;
        }
        if constexpr (requires { inst.channels.left.analysisRequest; }) {
            if (inst.channels.left.analysisRequest != 0) { // needs the whole clip: not a plug-in
                releaseEffect(inst);
                return false;
            }
        }
        inst.channels.left.input = inst.arrays[0];
        inst.channels.right.input = inst.arrays[1];
        inst.channels.left.output = inst.arrays[2];
        inst.channels.right.output = inst.arrays[3];
        if constexpr (kDrawsPerSample) {
            inst.lookAhead.input = inst.arrays[4]; // silence, never written
            inst.lookAhead.output = inst.arrays[5];
        }
        inst.position = inst.frameStart = inst.frameEnd = 0;
        inst.leftRandom = inst.rightRandom = inst.random;
        inst.started = true;
        return true;
    }

    // The step the left channel's mode selects, on one channel (the steps
    // of an effect that draws per sample each take one channel).
    static void runChannel(Channel& channel, size_t mode, uint32_t count) {
        constexpr size_t stepCount = std::tuple_size_v<decltype(Effect::steps)>;
        [&]<size_t... Index>(std::index_sequence<Index...>) {
            (void)((Index == mode && (std::get<Index>(Effect::steps)(channel, count), true)) || ...);
        }
        (std::make_index_sequence<stepCount>{});
    }

    static size_t modeOf(const Channel& left) {
        if constexpr (std::tuple_size_v < decltype(Effect::steps) >> 1)
            return Effect::mode(left);
        else
            return 0;
    }

    // Whether the left channel, as set up, may draw (an effect that draws
    // per sample may say it does not: a periodic wave instead of a random one).
    static bool leftDraws(const Instance& inst) {
        if constexpr (requires { Effect::draws(inst.channels.left); })
            return Effect::draws(inst.channels.left);
        else
            return true;
    }

    // One video frame's piece of `count` samples, the frame starting at
    // `frameStart` and holding `frameLength` samples.
    static void runPiece(Instance& inst, uint32_t count, uint64_t frameStart, uint32_t frameLength) {
        if constexpr (kDrawsPerSample) {
            const size_t mode = modeOf(inst.channels.left);
            if (inst.position == frameStart) {
                // The left channel draws this frame from where the right one
                // ended the last; the look-ahead takes those draws now (none
                // where the effect says its channel draws nothing).
                inst.leftRandom = inst.rightRandom;
                inst.rightRandom = inst.leftRandom;
                if (leftDraws(inst)) {
                    const LentRandom lent(inst.rightRandom);
                    runChannel(inst.lookAhead, mode, frameLength);
                }
            }
            {
                const LentRandom lent(inst.leftRandom);
                runChannel(inst.channels.left, mode, count);
            }
            const LentRandom lent(inst.rightRandom);
            runChannel(inst.channels.right, mode, count);
        } else {
            const LentRandom lent(inst.random);
            Frames::runSteps(inst.channels, count);
        }
    }

    static void run(void* instance, const float* leftIn, const float* rightIn, float* leftOut, float* rightOut,
                    uint32_t frames) {
        auto& inst = *static_cast<Instance*>(instance);
        for (uint32_t done = 0; done < frames;) {
            const FrameSpan frame = currentFrame(inst);
            const auto n = static_cast<uint32_t>(std::min<uint64_t>({frames - done, frame.end - inst.position}));
            if (!inst.started) {
                std::fill_n(leftOut + done, n, 0.0f);
                std::fill_n(rightOut + done, n, 0.0f);
                done += n;
                continue;
            }
            samplesFromFloats(leftIn + done, inst.arrays[0], n);
            samplesFromFloats(rightIn + done, inst.arrays[1], n);
            std::memset(inst.arrays[2], 0, n * sizeof(int16_t));
            std::memset(inst.arrays[3], 0, n * sizeof(int16_t));
            runPiece(inst, n, frame.start, static_cast<uint32_t>(frame.end - frame.start));
            inst.position += n;
            floatsFromSamples(inst.arrays[2], leftOut + done, n);
            floatsFromSamples(inst.arrays[3], rightOut + done, n);
            done += n;
        }
    }

    // The same on a host's interleaved 16-bit stereo frames (`in` may be
    // `out`): no float round trip, so the samples are the module's own.
    static void runStereo(void* instance, const StereoFrame* in, StereoFrame* out, uint32_t frames) {
        auto& inst = *static_cast<Instance*>(instance);
        for (uint32_t done = 0; done < frames;) {
            const FrameSpan frame = currentFrame(inst);
            const auto n = static_cast<uint32_t>(std::min<uint64_t>({frames - done, frame.end - inst.position}));
            if (!inst.started) {
                std::fill_n(out + done, n, StereoFrame{0, 0});
                done += n;
                continue;
            }
            for (uint32_t i = 0; i < n; ++i) {
                inst.arrays[0][i] = in[done + i].left;
                inst.arrays[1][i] = in[done + i].right;
            }
            std::memset(inst.arrays[2], 0, n * sizeof(int16_t));
            std::memset(inst.arrays[3], 0, n * sizeof(int16_t));
            runPiece(inst, n, frame.start, static_cast<uint32_t>(frame.end - frame.start));
            inst.position += n;
            for (uint32_t i = 0; i < n; ++i) out[done + i] = StereoFrame{inst.arrays[2][i], inst.arrays[3][i]};
            done += n;
        }
    }

    static void stop(void* instance) {
        auto& inst = *static_cast<Instance*>(instance);
        if (!inst.started) return;
        releaseEffect(inst);
        inst.started = false;
    }

    static void destroy(void* instance) {
        auto* inst = static_cast<Instance*>(instance);
        stop(inst);
        for (int16_t*& array : inst->arrays) releaseMemory(array);
        releaseMemory(inst);
    }

    static constexpr PluginFunctions functions() { return {&create, &start, &run, &stop, &destroy, &runStereo}; }
};

// The plug-in functions of an operator that can be a plug-in: its loop's
// effect on the plug-in loop; none for loops that cannot run on a plug-in
// host's buffers (the streaming loop).
template <class Loop>
struct PluginLoopOf {
    static constexpr bool exists = false;
};
template <class Effect>
struct PluginLoopOf<FrameLoop<Effect>> {
    static constexpr bool exists = true;
    template <const OperatorDeclaration& Declaration>
    using type = PluginLoop<Effect, Declaration>;
};
template <class Effect>
struct PluginLoopOf<TwoPassLoop<Effect>> {
    static constexpr bool exists = true;
    template <const OperatorDeclaration& Declaration>
    using type = PluginLoop<Effect, Declaration>;
};

template <class Loop, const OperatorDeclaration& Declaration>
constexpr PluginFunctions pluginEntry() {
    if constexpr (bridgeable(Declaration) && PluginLoopOf<Loop>::exists)
        return PluginLoopOf<Loop>::template type<Declaration>::functions();
    else
        return {};
}
