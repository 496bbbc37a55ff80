// Throughput of every built operator: a generated 60-second 44.1 kHz stereo
// clip rendered in-process with default controls, several repetitions.
// Prints the real-time factor (seconds of audio per second of CPU, best and
// median) and the CPU time per sample per channel.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fxhost/demo_clip.h"
#include "tools/fxhost/operator_catalog.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else {
            only.push_back(arg);
        }
    }
    const double seconds = 60.0;
    fxhost::MemoryClip clip(fxtools::kDemoSampleRate, fxtools::demoClip(seconds));
    const std::string directory = fxtools::operatorDirectory();
    std::printf("60 s of 44100 Hz stereo, %d repetitions, default controls\n", repetitions);
    std::printf("%-12s %12s %12s %14s\n", "operator", "RTF best", "RTF median", "ns/sample/ch");
    for (const auto& name : fxtools::builtOperators(directory)) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        std::string error;
        auto module = fxhost::Module::load(fxtools::modulePath(directory, name), error);
        if (!module) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            continue;
        }
        std::vector<double> cpu;
        fxhost::RunOptions options;
        options.keepOutput = false;
        bool ok = true;
        for (int r = 0; r < repetitions && ok; ++r) {
            const double start = cpuSeconds();
            ok = fxhost::runClip(*module, clip, options).ok();
            cpu.push_back(cpuSeconds() - start);
        }
        if (!ok) {
            std::printf("%-12s failed\n", name.c_str());
            continue;
        }
        std::sort(cpu.begin(), cpu.end());
        const double best = cpu.front(), median = cpu[cpu.size() / 2];
        const double samples = static_cast<double>(clip.sampleCount()) * 2;
        std::printf("%-12s %12.1f %12.1f %14.2f\n", name.c_str(), seconds / best, seconds / median,
                    median / samples * 1e9);
    }
    return 0;
}
