// Whole-module fuzzer: loads every shipped operator through the driver, as a
// host would, and runs short clips with random control values (in range and
// raw 32-bit), sample and frame rates, clip lengths and content, output block
// sizes and at most one injected host or allocation fault. Built with the
// sanitizers, it checks what must hold whatever a host does:
//   - no undefined behaviour, no leak (the sanitizers);
//   - no endless run: a run that does not finish within a time bound is a finding;
//   - a frame-loop or two-pass operator hands over exactly the clip;
//   - a streaming operator hands over an even number of blocks;
//   - every handed-over frame was written (the host fills its blocks with a pattern);
//   - nothing is left with the operator after release.
//
// Each case is one line of text (`Case::text`), so a finding is replayed
// exactly: `module_fuzz --replay FILE` runs the lines of FILE, and the
// findings fixed so far stand in fuzz/module_cases.txt, replayed by every run.
//
//   module_fuzz [--seconds S] [--seed N] [--replay FILE]... [OPERATOR...]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "support/harness.h"
#include "tools/render/operator_catalog.h"

namespace {

// The host's fill pattern for the blocks it hands out (see fxbridge).
constexpr StereoFrame kHostFill{0x5A5A, 0x5A5A};
// A run taking longer than this is as good as endless.
constexpr unsigned kRunSeconds = 30;
// Handed-over frames accepted from one run before the host refuses more.
constexpr uint64_t kMostFrames = uint64_t{1} << 22;

enum class Fault {
    none,
    noFormat,
    missingSource,
    refuseBlock,
    failBlockAlloc,
    abort,
    sourceBlock,
    outputBlock,
    allocation
};
constexpr const char* kFaultNames[] = {"none",  "noformat",    "missingsource", "refuseblock", "failblockalloc",
                                       "abort", "sourceblock", "outputblock",   "allocation"};

struct Case {
    std::string name;
    uint32_t rate = 44100;
    uint16_t fps = 25;
    uint32_t samples = 0;
    uint32_t block = 4096;
    uint32_t contentSeed = 0;
    Fault fault = Fault::none;
    int64_t faultAt = 0;
    std::vector<std::pair<int, int32_t>> controls;

    std::string text() const {
        std::ostringstream s;
        s << name << " rate=" << rate << " fps=" << fps << " samples=" << samples << " block=" << block
          << " content=" << contentSeed << " fault=" << kFaultNames[static_cast<int>(fault)] << ":" << faultAt;
        for (auto [slot, value] : controls) s << " " << slot << "=" << value;
        return s.str();
    }

    static bool parse(const std::string& line, Case& c) {
        std::istringstream in(line);
        if (!(in >> c.name)) return false;
        std::string word;
        while (in >> word) {
            const auto equals = word.find('=');
            if (equals == std::string::npos) return false;
            const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
            if (key == "rate")
                c.rate = static_cast<uint32_t>(std::stoul(value));
            else if (key == "fps")
                c.fps = static_cast<uint16_t>(std::stoul(value));
            else if (key == "samples")
                c.samples = static_cast<uint32_t>(std::stoul(value));
            else if (key == "block")
                c.block = static_cast<uint32_t>(std::stoul(value));
            else if (key == "content")
                c.contentSeed = static_cast<uint32_t>(std::stoul(value));
            else if (key == "fault") {
                const auto colon = value.find(':');
                const std::string fault = value.substr(0, colon);
                for (int i = 0; i < static_cast<int>(std::size(kFaultNames)); ++i)
                    if (fault == kFaultNames[i]) c.fault = static_cast<Fault>(i);
                c.faultAt = colon == std::string::npos ? 0 : std::stoll(value.substr(colon + 1));
            } else {
                c.controls.emplace_back(std::stoi(key), static_cast<int32_t>(std::stol(value)));
            }
        }
        return true;
    }
};

// A random case for one operator: mostly values a host would use, often
// extremes, sometimes anything at all.
Case randomCase(const host::Module& module, const std::string& name, std::mt19937_64& random) {
    auto pick = [&](uint64_t n) { return n == 0 ? 0 : random() % n; };
    auto chance = [&](int percent) { return static_cast<int>(pick(100)) < percent; };
    Case c;
    c.name = name;
    const uint32_t rates[] = {1, 2, 7, 8000, 11025, 22050, 44100, 48000, 65535};
    c.rate = chance(70) ? rates[pick(std::size(rates))] : static_cast<uint32_t>(1 + pick(65535));
    const uint16_t fpsChoices[] = {1, 24, 25, 30, 60, 1000};
    c.fps = chance(70) ? fpsChoices[pick(std::size(fpsChoices))] : static_cast<uint16_t>(1 + pick(1000));
    // Clips from nothing to a few seconds at low rates, a fraction of one at high.
    const uint32_t most = std::min<uint32_t>(20000, c.rate * 3 + 2);
    c.samples = chance(10) ? static_cast<uint32_t>(pick(3)) : static_cast<uint32_t>(pick(most + 1));
    const uint32_t blocks[] = {1, 2, 7, 64, 1000, 4096, 100960};
    c.block = chance(80) ? blocks[pick(std::size(blocks))] : static_cast<uint32_t>(1 + pick(100960));
    c.contentSeed = static_cast<uint32_t>(random());
    for (const auto& control : module.controls()) {
        int32_t value = control.defaultValue;
        const int kind = static_cast<int>(pick(10));
        if (kind < 5)
            value = control.minimum + static_cast<int32_t>(pick(uint64_t(control.maximum - control.minimum) + 1));
        else if (kind == 5)
            value = control.minimum;
        else if (kind == 6)
            value = control.maximum;
        else if (kind == 7)
            value = static_cast<int32_t>(static_cast<uint32_t>(random()));
        else if (kind == 8)
            value = static_cast<int32_t>(pick(2001)) - 1000;
        if (value != control.defaultValue) c.controls.emplace_back(control.slot, value);
    }
    if (chance(25)) {
        c.fault = static_cast<Fault>(1 + pick(std::size(kFaultNames) - 1));
        c.faultAt = static_cast<int64_t>(pick(8));
        if (c.fault == Fault::sourceBlock || c.fault == Fault::outputBlock)
            c.faultAt = chance(50) ? static_cast<int64_t>(pick(3)) : 100961;
    }
    return c;
}

host::MemoryClip clipOf(const Case& c) {
    std::mt19937 random(c.contentSeed);
    std::vector<StereoFrame> frames(c.samples);
    const int mode = static_cast<int>(c.contentSeed % 4);
    for (auto& f : frames) {
        if (mode == 0)
            f = {0, 0};
        else if (mode == 1)
            f = {32767, -32768};
        else
            f = {static_cast<int16_t>(random()), static_cast<int16_t>(mode == 2 ? random() : random() % 64)};
    }
    return host::MemoryClip(c.rate, std::move(frames));
}

std::string currentCase;

extern "C" void onTimeout(int) {
    const char prefix[] = "\nmodule_fuzz: endless run: ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, currentCase.data(), currentCase.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(3);
}

// Runs one case; returns what went wrong ("" when nothing).
std::string runCase(host::Module& module, const Case& c) {
    currentCase = c.text();
    module.resetControls();
    for (auto [slot, value] : c.controls) module.setControl(slot, value);
    auto source = clipOf(c);
    host::RunOptions options;
    options.framesPerSecond = c.fps;
    options.outputBlockFrames = c.block;
    options.keepOutput = false;
    uint64_t handedOver = 0, unwritten = 0;
    options.sink = [&](const StereoFrame* frames, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) unwritten += frames[i] == kHostFill ? 1 : 0;
        handedOver += count;
        return handedOver <= kMostFrames;
    };
    switch (c.fault) {
    case Fault::none: break;
    case Fault::noFormat: options.faults.noFormat = true; break;
    case Fault::missingSource: options.faults.missingSourceCall = c.faultAt; break;
    case Fault::refuseBlock: options.faults.refuseBlock = c.faultAt; break;
    case Fault::failBlockAlloc: options.faults.failBlockAlloc = c.faultAt; break;
    case Fault::abort: options.faults.abortAfterPolls = c.faultAt; break;
    case Fault::sourceBlock: options.faults.sourceBlockFrames = c.faultAt; break;
    case Fault::outputBlock: options.faults.outputBlockFrames = c.faultAt; break;
    case Fault::allocation: fxtest::failModuleAllocation(&module, c.faultAt); break;
    }
    alarm(kRunSeconds);
    const host::RunResult run = host::runClip(module, source, options);
    alarm(0);
    fxtest::clearAllocationFault();

    if (run.blocksLeftWithOperator != 0) return "blocks left with the operator after release";
    if (unwritten != 0) return std::to_string(unwritten) + " handed-over frames never written";
    if (!run.ok() || handedOver > kMostFrames) return "";
    const OperatorDeclaration* declaration = findDeclaration(c.name);
    const bool streaming = declaration != nullptr && declaration->length != OutputLength::input;
    // Source blocks of a forced size change the clip the operator sees.
    if (!streaming && c.fault != Fault::sourceBlock && handedOver != c.samples)
        return "handed over " + std::to_string(handedOver) + " frames for a clip of " + std::to_string(c.samples);
    if (streaming && run.blocks % 2 != 0) return "an odd number of blocks: " + std::to_string(run.blocks);
    return "";
}

} // namespace

int main(int argc, char** argv) {
    const fxfuzz::Options options = fxfuzz::readOptions(argc, argv);
    const std::vector<std::string>& only = options.only;
    signal(SIGALRM, onTimeout);

    const std::string directory = fxtools::operatorDirectory();
    std::vector<std::unique_ptr<host::Module>> modules;
    std::vector<std::string> names;
    for (const auto& name : fxtools::builtOperators(directory)) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        std::string error;
        auto module = host::Module::load(fxtools::modulePath(directory, name), error);
        if (!module) {
            std::fprintf(stderr, "module_fuzz: %s\n", error.c_str());
            return 2;
        }
        modules.push_back(std::move(module));
        names.push_back(name);
    }
    if (modules.empty()) {
        std::fprintf(stderr, "module_fuzz: no operators in %s\n", directory.c_str());
        return 2;
    }
    auto moduleNamed = [&](const std::string& name) -> host::Module* {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return modules[i].get();
        return nullptr;
    };

    int findings = 0;
    uint64_t runs = 0;
    auto report = [&](const Case& c, const std::string& problem) {
        if (problem.empty()) return;
        std::fprintf(stderr, "module_fuzz: %s\n  case: %s\n", problem.c_str(), c.text().c_str());
        ++findings;
    };

    const bool replayed = fxfuzz::replayCases("module_fuzz", options.replays, [&](const std::string& line) {
        Case c;
        host::Module* module = Case::parse(line, c) ? moduleNamed(c.name) : nullptr;
        if (module == nullptr) return; // not among the operators asked for
        report(c, runCase(*module, c));
        ++runs;
    });
    if (!replayed) return 2;

    fxfuzz::runFor(options.seconds, options.seed, [&](std::mt19937_64& random) {
        for (size_t i = 0; i < modules.size(); ++i) {
            const Case c = randomCase(*modules[i], names[i], random);
            report(c, runCase(*modules[i], c));
            ++runs;
        }
    });
    std::printf("module_fuzz: seed %llu, %llu runs over %zu operators, %d findings\n",
                static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(runs), modules.size(),
                findings);
    return findings == 0 ? 0 : 1;
}
