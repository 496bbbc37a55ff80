// Chain fuzzer: fxhost chains of random operators (the same one twice
// often), settings, sample rates, lengths, video frame rates, block sizes
// and tails, each rendered as one chain and stage by stage through files,
// one fxhost process per stage. What must hold: both succeed or both fail,
// and when they succeed, the chain's bytes are the last stage's.
//
//   chain_fuzz [--seconds S] [--seed N] [--replay FILE]...
// A finding prints its case seed and the command lines; --replay runs the
// seeds listed in FILE (one a line).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_driver.h"
#include "support/harness.h"
#include "tools/fxhost/sound_file.h"
#include "tools/render/operator_catalog.h"

// The environment handed to every fxhost process, so each one also sees the FXHOST_OPERATOR_DIR
// that main sets.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// One operator of a chain, with the words that set its controls.
struct Stage {
    std::string name;
    std::vector<std::string> settings; // "--set", "SLOT=VALUE", ...
};

// Everything a case seed decides: the input's rate and length, the operators, and the options
// shared by the stages.
struct Chain {
    uint32_t rate = 44100;
    size_t frames = 0;
    std::vector<Stage> stages;
    std::vector<std::string> options; // for every stage: --fps, --block
    std::vector<std::string> tail;    // for the first stage only
};

// The operators and their controls' ranges, from the built modules.
struct Known {
    std::string name;
    std::vector<host::Control> controls;
};

class ChainFuzzer {
public:
    ChainFuzzer(std::vector<Known> operators, fs::path work)
        : operators_(std::move(operators)), work_(std::move(work)) {}

    // Runs the case of `seed`; "" when it held.
    std::string run(uint64_t seed) {
        // Reseeding first makes a case depend on its seed alone. pickChain draws before input
        // does, so changing the order of draws changes what every kept seed produces.
        random_.seed(seed);
        const Chain chain = pickChain();
        std::string error;
        // A failure to write the input is returned as the case's problem, so it is reported as a
        // finding.
        if (!fxtools::writeWav((work_ / "in.wav").string(), chain.rate, input(chain), error)) return error;
        // The chain as one command: render IN OUT, then each operator with its --set words, with
        // "+" between operators.
        std::vector<std::string> whole = {"render", (work_ / "in.wav").string(), (work_ / "chain.wav").string()};
        for (size_t k = 0; k < chain.stages.size(); ++k) {
            if (k > 0) whole.push_back("+");
            whole.push_back(chain.stages[k].name);
            whole.insert(whole.end(), chain.stages[k].settings.begin(), chain.stages[k].settings.end());
        }
        // In the whole chain the options and tail are given once, after the last operator.
        whole.insert(whole.end(), chain.options.begin(), chain.options.end());
        whole.insert(whole.end(), chain.tail.begin(), chain.tail.end());
        const int chainStatus = fxhost(whole);
        std::string commands = "\n    fxhost" + joined(whole);
        int stageStatus = 0;
        std::string previous = (work_ / "in.wav").string(), last;
        // The loop stops at the first stage that fails. `last` is then that stage's output, and
        // each stage reads the previous stage's file.
        for (size_t k = 0; k < chain.stages.size() && stageStatus == 0; ++k) {
            last = (work_ / ("stage" + std::to_string(k) + ".wav")).string();
            std::vector<std::string> args = {"render", previous, last, chain.stages[k].name};
            args.insert(args.end(), chain.stages[k].settings.begin(), chain.stages[k].settings.end());
            args.insert(args.end(), chain.options.begin(), chain.options.end());
            // The tail goes only to the first stage, matching its single appearance in the chain
            // command.
            if (k == 0) args.insert(args.end(), chain.tail.begin(), chain.tail.end());
            stageStatus = fxhost(args);
            commands += "\n    fxhost" + joined(args);
            previous = last;
        }
        // Only success or failure is compared, not the exit codes themselves, so two different
        // failures still agree.
        if ((chainStatus == 0) != (stageStatus == 0))
            return "the chain " + std::string(chainStatus == 0 ? "succeeds" : "fails") + ", its stages " +
                   (stageStatus == 0 ? "succeed" : "fail") + commands;
        // slurp gives "" for a file it cannot read, so two missing outputs compare equal.
        if (chainStatus == 0 && slurp(work_ / "chain.wav") != slurp(last))
            return "the chain's bytes differ from its stages rendered one after another" + commands;
        return "";
    }

private:
    // Modulo of a 64-bit draw; n == 0 gives 0 rather than dividing by zero.
    uint64_t pick(uint64_t n) { return n == 0 ? 0 : random_() % n; }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    Chain pickChain() {
        Chain chain;
        const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000};
        // 85 % of cases use a common rate; the rest use any rate from 4000 to 63999.
        chain.rate = chance(85) ? rates[pick(std::size(rates))] : static_cast<uint32_t>(4000 + pick(60000));
        // Usually 1 to 1.5 seconds' worth of frames (1 to 66150 at 44100), with a few very short
        // clips of 1 to 200 frames.
        chain.frames = chance(5) ? 1 + pick(200) : pick(chain.rate * 3 / 2) + 1;
        // Two to four stages.
        const size_t stages = 2 + pick(3);
        for (size_t k = 0; k < stages; ++k) {
            // The same operator again (other settings) as often as another.
            const Known& op =
                k > 0 && chance(40) ? *knownNamed(chain.stages.back().name) : operators_[pick(operators_.size())];
            Stage stage{op.name, {}};
            for (const auto& c : op.controls) {
                // A kind of 0 takes the minimum and 1 the maximum. Kinds 2 to 4 draw uniformly
                // over [minimum, maximum], and 5 keeps the default.
                int32_t value = c.defaultValue;
                const int kind = static_cast<int>(pick(6));
                if (kind == 0) value = c.minimum;
                if (kind == 1) value = c.maximum;
                if (kind >= 2 && kind < 5)
                    value = c.minimum + static_cast<int32_t>(pick(uint64_t(c.maximum - c.minimum) + 1));
                // A default value is still spelled out one time in five, so an explicit --set of
                // the default is tried too.
                if (value != c.defaultValue || chance(20))
                    stage.settings.insert(stage.settings.end(),
                                          {"--set", std::to_string(c.slot) + "=" + std::to_string(value)});
            }
            chain.stages.push_back(stage);
        }
        const int fps[] = {1, 24, 25, 30, 60};
        if (chance(40)) chain.options.insert(chain.options.end(), {"--fps", std::to_string(fps[pick(std::size(fps))])});
        const int blocks[] = {64, 1000, 4096, 100960};
        if (chance(40))
            chain.options.insert(chain.options.end(), {"--block", std::to_string(blocks[pick(std::size(blocks))])});
        // pick(10) / 10.0 is 0.0 to 0.9, and the first three characters of its text give "0.3" and
        // the like.
        if (chance(20)) chain.tail = {"--tail", std::to_string(pick(10) / 10.0).substr(0, 3)};
        return chain;
    }

    // Falls back to the first operator when the name is not known. The names come from operators_,
    // so pickChain always finds its own.
    const Known* knownNamed(const std::string& name) const {
        for (const auto& k : operators_)
            if (k.name == name) return &k;
        return &operators_.front();
    }

    std::vector<StereoFrame> input(const Chain& chain) {
        std::vector<StereoFrame> frames(chain.frames);
        // Kind 0 is silence and 1 is uniform noise on both channels. Kinds 2 and 3 are a fixed
        // pattern: kind 2 puts the same value on both channels, kind 3 puts −v/2 on the right. For
        // example, i = 1 gives (7919 + 31) % 60001 − 30000 = −22050.
        const int kind = static_cast<int>(pick(4));
        std::uniform_int_distribution<int> sample(-30000, 30000);
        for (size_t i = 0; i < frames.size(); ++i) {
            if (kind == 0) frames[i] = {0, 0};
            if (kind == 1) frames[i] = {static_cast<int16_t>(sample(random_)), static_cast<int16_t>(sample(random_))};
            if (kind >= 2) {
                const auto v = static_cast<int16_t>((i * 7919 + i * i * 31) % 60001 - 30000);
                frames[i] = {v, static_cast<int16_t>(kind == 2 ? v : -v / 2)};
            }
        }
        return frames;
    }

    // fxhost with these arguments, its messages kept aside; its exit status.
    int fxhost(const std::vector<std::string>& args) const {
        // argv[0] is the program path itself. The argv pointers point into `all`, which outlives
        // the spawn and the wait.
        std::vector<std::string> all = {FX_FXHOST};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stderr is appended to messages.txt in the work folder, so its messages do
        // not mix with the findings; stdout is inherited.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (work_ / "messages.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, FX_FXHOST, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A spawn failure reads as a failing run (−1).
        if (spawned != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        // A run ended by a signal counts as 128 + the signal number, which is always nonzero and
        // so always a failure.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static std::string joined(const std::vector<std::string>& words) {
        std::string text;
        // Each word is put in single quotes so that a finding's command line can be pasted into a
        // shell.
        for (const auto& w : words) text += " '" + w + "'";
        return text;
    }

    static std::string slurp(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::vector<Known> operators_;
    fs::path work_;
    std::mt19937_64 random_;
};

} // namespace

int main(int argc, char** argv) {
    const fxfuzz::Options options = fxfuzz::readOptions(argc, argv);
    // The last argument 0 keeps a directory the user has already set.
    setenv("FXHOST_OPERATOR_DIR", FX_OPERATOR_DIR, 0);
    std::vector<Known> operators;
    for (const std::string& name : fxtools::builtOperators(FX_OPERATOR_DIR)) {
        std::string error;
        // Each module is loaded only to read its controls' ranges; a module that fails to load
        // ends the run with status 2.
        auto module = host::Module::load(fxtools::modulePath(FX_OPERATOR_DIR, name), error);
        if (!module) {
            std::fprintf(stderr, "chain_fuzz: %s\n", error.c_str());
            return 2;
        }
        operators.push_back({name, module->controls()});
    }
    if (operators.empty()) {
        std::fprintf(stderr, "chain_fuzz: no operators in %s\n", FX_OPERATOR_DIR);
        return 2;
    }
    const char* folder = std::getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is unset or empty.
    const std::string templ = std::string(folder != nullptr && folder[0] != 0 ? folder : "/tmp") + "/chain_fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> path(templ.begin(), templ.end());
    path.push_back(0);
    if (mkdtemp(path.data()) == nullptr) {
        std::perror("chain_fuzz: mkdtemp");
        return 2;
    }
    const fs::path work = path.data();
    ChainFuzzer fuzzer(operators, work);
    int findings = 0;
    uint64_t runs = 0;
    auto runCase = [&](uint64_t caseSeed) {
        const std::string problem = fuzzer.run(caseSeed);
        ++runs;
        if (problem.empty()) return;
        std::fprintf(stderr, "chain_fuzz: case %llu: %s\n", static_cast<unsigned long long>(caseSeed), problem.c_str());
        ++findings;
    };
    const bool replayed = fxfuzz::replayCases("chain_fuzz", options.replays, [&](const std::string& line) {
        // strtoull gives 0 for a line that is not a number, so such a line runs case 0.
        runCase(std::strtoull(line.c_str(), nullptr, 10));
    });
    // Random cases run only once every replay file has been read. Each case seed is drawn from a
    // generator seeded with --seed, so a seed repeats the same cases, as many as the time allows.
    if (replayed) fxfuzz::runFor(options.seconds, options.seed, [&](std::mt19937_64& random) { runCase(random()); });
    // The work folder is removed before any exit that follows, including the one for an unreadable
    // replay file.
    fs::remove_all(work);
    if (!replayed) return 2;
    std::printf("chain_fuzz: seed %llu, %llu chains, each against its stages one after another, %d findings\n",
                static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(runs), findings);
    return findings == 0 ? 0 : 1;
}
