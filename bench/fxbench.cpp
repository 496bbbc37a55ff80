// Throughput of every built operator: a generated 60-second 44.1 kHz stereo
// clip rendered in-process with default controls, several repetitions.
// Prints the real-time factor (seconds of audio per second of CPU, best and
// median) and the CPU time per sample per channel.
//   fxbench [--repetitions N] [--rate HZ]... [--after-loud [--silence SECONDS]] [OPERATOR...]
// --rate times the clip's first 100 000 frames told at another sample rate
// too, a row per rate (at low rates slow waves turn through many radians per
// sample).
// --after-loud times a second clip as well, 10 s of the same sound followed
// by 50 s of silence (or SECONDS of it): an operator whose state decays into
// subnormal numbers on the silence costs more there than on sound. A long
// silence (--silence 600) reaches the states that decay slowly. Beside it,
// whether the silence computed with subnormal operands at all (the
// processor's denormal flag, on x86), which some processors take at no cost
// and others at many times the cost.
#include <time.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/render/demo_clip.h"
#include "tools/render/operator_catalog.h"

namespace {

constexpr size_t kRateFrames = 100000; // the frames of the --rate rows

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// CPU seconds of `repetitions` runs, fastest first; empty when a run fails.
std::vector<double> timedRuns(host::Module& module, host::MemoryClip& clip, int repetitions) {
    std::vector<double> cpu;
    host::RunOptions options;
    options.keepOutput = false;
    for (int r = 0; r < repetitions; ++r) {
        const double start = cpuSeconds();
        if (!host::runClip(module, clip, options).ok()) return {};
        cpu.push_back(cpuSeconds() - start);
    }
    std::sort(cpu.begin(), cpu.end());
    return cpu;
}

double medianOf(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

// Whether a run of `clip` computes with a subnormal operand once `from`
// frames are out: "yes" or "no", "?" where the processor does not say.
const char* subnormalOperands(host::Module& module, host::MemoryClip& clip, uint64_t from) {
#if defined(__SSE__)
    constexpr unsigned kFlags = 0x3F, kDenormal = 0x02;
    host::RunOptions options;
    options.keepOutput = false;
    uint64_t frames = 0;
    bool seen = false;
    options.sink = [&](const StereoFrame*, uint32_t count) {
        if (frames >= from) seen = seen || (_mm_getcsr() & kDenormal) != 0;
        frames += count;
        if (frames >= from) _mm_setcsr(_mm_getcsr() & ~kFlags);
        return true;
    };
    if (!host::runClip(module, clip, options).ok()) return "?";
    return seen || (_mm_getcsr() & kDenormal) != 0 ? "yes" : "no";
#else
    (void)module, (void)clip, (void)from;
    return "?";
#endif
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    bool afterLoud = false;
    double silenceSeconds = 50.0;
    std::vector<std::string> only;
    std::vector<uint32_t> otherRates;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--rate" && i + 1 < argc) {
            otherRates.push_back(static_cast<uint32_t>(std::max(1, std::atoi(argv[++i]))));
        } else if (arg == "--after-loud") {
            afterLoud = true;
        } else if (arg == "--silence" && i + 1 < argc) {
            silenceSeconds = std::max(1.0, std::atof(argv[++i]));
        } else {
            only.push_back(arg);
        }
    }
    const double seconds = 60.0, loudSeconds = 10.0;
    host::MemoryClip clip(fxtools::kDemoSampleRate, fxtools::demoClip(seconds));
    std::vector<StereoFrame> loudThenSilent = fxtools::demoClip(loudSeconds);
    loudThenSilent.resize(loudThenSilent.size() + static_cast<size_t>(silenceSeconds * fxtools::kDemoSampleRate),
                          StereoFrame{0, 0});
    host::MemoryClip silentTail(fxtools::kDemoSampleRate, std::move(loudThenSilent));
    const double samples = static_cast<double>(clip.sampleCount()) * 2;

    const std::string directory = fxtools::operatorDirectory();
    std::printf("60 s of 44100 Hz stereo, %d repetitions, default controls\n", repetitions);
    if (afterLoud)
        std::printf("silent: %.0f s of the same sound, then %.0f s of silence\n", loudSeconds, silenceSeconds);
    std::printf("%-12s %12s %12s %14s", "operator", "RTF best", "RTF median", "ns/sample/ch");
    if (afterLoud) std::printf(" %20s %8s %10s", "ns/sample/ch silent", "ratio", "subnormal");
    std::printf("\n");
    for (const auto& name : fxtools::builtOperators(directory)) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        std::string error;
        auto module = host::Module::load(fxtools::modulePath(directory, name), error);
        if (!module) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            continue;
        }
        const std::vector<double> cpu = timedRuns(*module, clip, repetitions);
        if (cpu.empty()) {
            std::printf("%-12s failed\n", name.c_str());
            continue;
        }
        const double best = cpu.front(), median = medianOf(cpu);
        std::printf("%-12s %12.1f %12.1f %14.2f", name.c_str(), seconds / best, seconds / median,
                    median / samples * 1e9);
        if (afterLoud) {
            // The silent part's cost: the whole run less the loud part's
            // share at the sound's rate.
            const std::vector<double> tail = timedRuns(*module, silentTail, repetitions);
            if (tail.empty()) {
                std::printf(" %20s", "failed");
            } else {
                const double silent = medianOf(tail) - median * loudSeconds / seconds;
                const double silentSamples = samples * silenceSeconds / seconds;
                const double perSample = silent / silentSamples * 1e9;
                std::printf(" %20.2f %8.2f %10s", perSample, perSample / (median / samples * 1e9),
                            subnormalOperands(*module, silentTail,
                                              static_cast<uint64_t>(loudSeconds) * fxtools::kDemoSampleRate));
            }
        }
        std::printf("\n");
        for (const uint32_t rate : otherRates) {
            const auto& frames = clip.frames();
            host::MemoryClip atRate(rate, {frames.begin(), frames.begin() + kRateFrames});
            const std::vector<double> runs = timedRuns(*module, atRate, repetitions);
            const std::string row = name + " " + std::to_string(rate) + " Hz";
            if (runs.empty())
                std::printf("%-12s failed\n", row.c_str());
            else
                std::printf("%-12s %12s %12s %14.2f\n", row.c_str(), "", "", medianOf(runs) / (kRateFrames * 2) * 1e9);
        }
    }
    return 0;
}
