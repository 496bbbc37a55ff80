// The plug-in loop: an effect's per-frame steps run on a plug-in host's float
// buffers, for the operators whose output has one sample per input sample
// and needs nothing but the samples already seen (the frame-loop operators,
// and two-pass operators that skip their analysis).
//
//   float in ─► × 32768, 16-bit store ─► the effect's steps ─► ÷ 32768 ─► float out
//
// The steps run on one video frame's samples at a time (25 frames per second,
// as in the stand-in host), so operators that draw random numbers per sample
// draw them in the module's order, the left channel's frame before the
// right's, whenever the host's blocks end on video-frame boundaries.
//
// The clip has no end a plug-in host would tell: the channel's clip length is
// the largest the header holds (2^32 − 1 samples, over 27 hours at 44.1 kHz);
// past it the steps write nothing and the output is silence. The effect is
// set up when the host activates the plug-in, with the control values the
// bridge has written into the control records, left channel first, as the
// module's prepare does it; random draws and reseeding happen there too.
#pragma once

#include <array>
#include <limits>

#include "declaration.h"
#include "loops.h"

// What a plug-in bridge calls for one operator. Real-time rules: create,
// start and stop may allocate; run never allocates, locks or logs.
struct PluginFunctions {
    void* (*create)(uint32_t sampleRate) = nullptr; // null: the rate cannot be run
    bool (*start)(void* instance) = nullptr;        // sets the effect up; false: it cannot run
    void (*run)(void* instance, const float* leftIn, const float* rightIn, float* leftOut, float* rightOut,
                uint32_t frames) = nullptr;
    void (*stop)(void* instance) = nullptr;    // releases what start set up; safe to repeat
    void (*destroy)(void* instance) = nullptr; // stops, then frees the instance
};

// Whether an operator can run as a plug-in: one output sample per input
// sample, and no pass over the whole clip first.
constexpr bool bridgeable(const OperatorDeclaration& d) {
    return d.length == OutputLength::input && (d.flags & OPE_FLAGS_READS_WHOLE_CLIP) == 0;
}

// Implemented by each plug-in bridge: the operators compiled into it.
void registerPlugin(const OperatorDeclaration& declaration, const PluginFunctions& functions);

template <class Effect>
struct PluginLoop {
    using Channel = typename Effect::Channel;
    using Frames = FrameLoop<Effect>;

    struct Instance {
        typename Frames::Instance channels;
        std::array<int16_t*, 4> arrays; // left input, right input, left output, right output
        uint32_t sampleRate;
        bool started;
        uint64_t position; // samples run since the effect was set up
    };

    static constexpr uint64_t kFramesPerSecond = 25;

    // Samples from `position` to the end of its video frame.
    static uint64_t toFrameEnd(uint64_t position, uint32_t sampleRate) {
        uint64_t frame = position * kFramesPerSecond / sampleRate;
        while ((frame + 1) * sampleRate / kFramesPerSecond <= position) ++frame;
        return (frame + 1) * sampleRate / kFramesPerSecond - position;
    }

    static void* create(uint32_t sampleRate) {
        // The host's format record holds the rate in 16 bits.
        if (sampleRate == 0 || sampleRate > std::numeric_limits<uint16_t>::max()) return nullptr;
        auto* inst = static_cast<Instance*>(allocateZeroed(sizeof(Instance)));
        if (inst == nullptr) return nullptr;
        inst->sampleRate = sampleRate;
        for (int16_t*& array : inst->arrays) {
            array = static_cast<int16_t*>(allocateZeroed(kArrayBytes));
            if (array == nullptr) {
                destroy(inst);
                return nullptr;
            }
        }
        return inst;
    }

    static bool start(void* instance) {
        auto& inst = *static_cast<Instance*>(instance);
        stop(instance);
        std::memset(static_cast<void*>(&inst.channels), 0, sizeof inst.channels);
        for (Channel* c : {&inst.channels.left, &inst.channels.right}) {
            loop_detail::header(*c).sampleRate = inst.sampleRate;
            loop_detail::header(*c).totalSamples = std::numeric_limits<uint32_t>::max();
        }
        Setup result = Setup::ok;
        std::apply(
            [&](auto... steps) {
                ((result == Setup::ok && (result = loop_detail::runStep(steps, inst.channels.left)) == Setup::ok &&
                  (result = loop_detail::runStep(steps, inst.channels.right)) == Setup::ok),
                 ...);
            },
            Effect::setup);
        if (result != Setup::ok) {
            Effect::release(inst.channels.left);
            Effect::release(inst.channels.right);
            return false;
        }
        if constexpr (requires { inst.channels.left.analysisRequest; }) {
            if (inst.channels.left.analysisRequest != 0) { // needs the whole clip: not a plug-in
                Effect::release(inst.channels.left);
                Effect::release(inst.channels.right);
                return false;
            }
        }
        inst.channels.left.input = inst.arrays[0];
        inst.channels.right.input = inst.arrays[1];
        inst.channels.left.output = inst.arrays[2];
        inst.channels.right.output = inst.arrays[3];
        inst.position = 0;
        inst.started = true;
        return true;
    }

    static void run(void* instance, const float* leftIn, const float* rightIn, float* leftOut, float* rightOut,
                    uint32_t frames) {
        auto& inst = *static_cast<Instance*>(instance);
        for (uint32_t done = 0; done < frames;) {
            const auto n = static_cast<uint32_t>(
                std::min<uint64_t>({frames - done, kArraySamples, toFrameEnd(inst.position, inst.sampleRate)}));
            if (!inst.started) {
                std::fill_n(leftOut + done, n, 0.0f);
                std::fill_n(rightOut + done, n, 0.0f);
                done += n;
                continue;
            }
            for (uint32_t i = 0; i < n; ++i) {
                inst.arrays[0][i] = saturate16(leftIn[done + i] * 32768.0);
                inst.arrays[1][i] = saturate16(rightIn[done + i] * 32768.0);
            }
            std::memset(inst.arrays[2], 0, n * sizeof(int16_t));
            std::memset(inst.arrays[3], 0, n * sizeof(int16_t));
            Frames::runSteps(inst.channels, n);
            inst.position += n;
            for (uint32_t i = 0; i < n; ++i) {
                leftOut[done + i] = static_cast<float>(inst.arrays[2][i] / 32768.0);
                rightOut[done + i] = static_cast<float>(inst.arrays[3][i] / 32768.0);
            }
            done += n;
        }
    }

    static void stop(void* instance) {
        auto& inst = *static_cast<Instance*>(instance);
        if (!inst.started) return;
        Effect::release(inst.channels.left);
        Effect::release(inst.channels.right);
        inst.started = false;
    }

    static void destroy(void* instance) {
        auto* inst = static_cast<Instance*>(instance);
        stop(inst);
        for (int16_t*& array : inst->arrays) releaseMemory(array);
        releaseMemory(inst);
    }

    static PluginFunctions functions() { return {&create, &start, &run, &stop, &destroy}; }
};

// The plug-in functions of an operator's loop; none for loops that cannot
// run on a plug-in host's buffers (the streaming loop).
template <class Effect>
PluginFunctions pluginFunctions(FrameLoop<Effect>*) {
    return PluginLoop<Effect>::functions();
}
template <class Effect>
PluginFunctions pluginFunctions(TwoPassLoop<Effect>*) {
    return PluginLoop<Effect>::functions();
}
inline PluginFunctions pluginFunctions(void*) { return {}; }
