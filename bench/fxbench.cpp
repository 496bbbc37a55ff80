// Throughput of every built operator: a generated 60-second 44.1 kHz stereo
// clip rendered in-process with default controls, several repetitions.
// Prints the real-time factor (seconds of audio per second of CPU, best and
// median) and the CPU time per sample per channel.
//   fxbench [--repetitions N] [--after-loud] [OPERATOR...]
// --after-loud times a second clip as well, 10 s of the same sound followed
// by 50 s of silence: an operator whose state decays into subnormal numbers
// on the silence costs more there than on sound.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/render/demo_clip.h"
#include "tools/render/operator_catalog.h"

namespace {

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

} // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    bool afterLoud = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--after-loud") {
            afterLoud = true;
        } else {
            only.push_back(arg);
        }
    }
    const double seconds = 60.0, loudSeconds = 10.0;
    host::MemoryClip clip(fxtools::kDemoSampleRate, fxtools::demoClip(seconds));
    std::vector<StereoFrame> loudThenSilent = fxtools::demoClip(loudSeconds);
    loudThenSilent.resize(clip.sampleCount(), StereoFrame{0, 0});
    host::MemoryClip silentTail(fxtools::kDemoSampleRate, std::move(loudThenSilent));
    const double samples = static_cast<double>(clip.sampleCount()) * 2;

    const std::string directory = fxtools::operatorDirectory();
    std::printf("60 s of 44100 Hz stereo, %d repetitions, default controls\n", repetitions);
    std::printf("%-12s %12s %12s %14s", "operator", "RTF best", "RTF median", "ns/sample/ch");
    if (afterLoud) std::printf(" %20s %8s", "ns/sample/ch silent", "ratio");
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
                const double silentSamples = samples * (seconds - loudSeconds) / seconds;
                const double perSample = silent / silentSamples * 1e9;
                std::printf(" %20.2f %8.2f", perSample, perSample / (median / samples * 1e9));
            }
        }
        std::printf("\n");
    }
    return 0;
}
