// What the module, chain and plug-in fuzzers share: their command line
// (--seconds S, --seed N, --replay FILE..., then the names to keep to), the
// kept cases they replay first, and the random cases they run until their
// time is up.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fxfuzz {

struct Options {
    double seconds = 10;
    uint64_t seed = std::random_device{}();
    std::vector<std::string> replays; // files of kept cases, a case a line
    std::vector<std::string> only;    // the names to keep to (none: all)
};

inline Options readOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            options.seconds = std::atof(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--replay" && i + 1 < argc)
            options.replays.push_back(argv[++i]);
        else
            options.only.push_back(arg);
    }
    return options;
}

// Hands `take` every case line of the files (neither empty nor a # comment);
// false, with "FUZZER: cannot read FILE" on stderr, for a file that cannot
// be read.
inline bool replayCases(const char* fuzzer, const std::vector<std::string>& files,
                        const std::function<void(const std::string&)>& take) {
    for (const std::string& file : files) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", fuzzer, file.c_str());
            return false;
        }
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') take(line);
    }
    return true;
}

// Calls `next` with a generator seeded by `seed` until `seconds` have passed.
inline void runFor(double seconds, uint64_t seed, const std::function<void(std::mt19937_64&)>& next) {
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) next(random);
}

} // namespace fxfuzz
