// fxhost: the command-line host. Lists the operators, shows their controls,
// renders sound files through them and renders a built-in demo clip.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "demo_clip.h"
#include "frame/plugin_loop.h"
#include "operator_catalog.h"
#include "picture.h"
#include "render.h"
#include "sound_file.h"

namespace fs = std::filesystem;
using namespace fxtools;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  fxhost list [--markdown]            every operator, one line each (or as the README's table)\n"
    "  fxhost info OPERATOR                its controls: names, ranges, defaults, choices\n"
    "  fxhost render IN OUT OPERATOR [--set CONTROL=VALUE]... [+ OPERATOR [--set ...]]...\n"
    "                [--fps N] [--block N] [--stats] [--picture FILE.png]\n"
    "                                      a chain of operators, each taking the whole output of\n"
    "                                      the one before; CONTROL is a slot (1-4) or a control\n"
    "                                      name; a choice may be given by its text. OUT's name picks\n"
    "                                      the format: .wav .flac .aiff .aif .caf .w64 (16-bit PCM)\n"
    "                                      .ogg (Vorbis); - is standard input or (WAV) output\n"
    "  fxhost render IN... -o DIR [--jobs N] OPERATOR ...\n"
    "                                      every IN through the chain into DIR/NAME.wav, N files at\n"
    "                                      a time in separate processes (default: the cores)\n"
    "  fxhost render OPERATOR IN OUT [--set CONTROL=VALUE]... (the one-operator form)\n"
    "  fxhost demo [DIR]                   render a built-in clip through every operator\n"
    "                                      (default DIR: out/demo)\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
    return 1;
}

// Lower case without blanks, hyphens or underscores: "Base delay" = "base-delay".
std::string normalised(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (c != ' ' && c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(c)));
    return out;
}

std::optional<int32_t> parseInteger(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, error] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
    if (error != std::errc() || p != end || text.empty()) return std::nullopt;
    return value;
}

std::unique_ptr<fxhost::Module> loadNamed(const std::string& name, std::string& error) {
    const std::string directory = operatorDirectory();
    const auto known = builtOperators(directory);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
        std::string list;
        for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
        error = "unknown operator '" + name + "' (known: " + (list.empty() ? "none built in " + directory : list) + ")";
        return nullptr;
    }
    return fxhost::Module::load(modulePath(directory, name), error);
}

std::string rangeText(const fxhost::Control& c) { return std::to_string(c.minimum) + ".." + std::to_string(c.maximum); }

int list() {
    const std::string directory = operatorDirectory();
    const auto names = builtOperators(directory);
    if (names.empty()) return fail("no operators built in " + directory);
    for (const auto& name : names) std::printf("%-12s %s\n", name.c_str(), describeOperator(name).c_str());
    return 0;
}

// The README's operator table, from the declarations: by family, then name.
int listMarkdown() {
    auto declarations = fxhost::declaredOperators();
    std::stable_sort(declarations.begin(), declarations.end(),
                     [](const auto* a, const auto* b) { return a->family < b->family; });
    std::printf("| operator | family | what it does | output length | plug-in ID |\n|---|---|---|---|---|\n");
    for (const OperatorDeclaration* d : declarations) {
        const std::string plugin = bridgeable(*d) ? std::to_string(d->pluginId) : "—";
        std::printf("| `%s` | %s | %s | %s | %s |\n", d->name, familyName(d->family), d->summary,
                    outputLengthText(d->length), plugin.c_str());
    }
    return 0;
}

int info(const std::string& name) {
    std::string error;
    auto module = loadNamed(name, error);
    if (!module) return fail(error);
    std::printf("%s — %s\n", name.c_str(), describeOperator(name).c_str());
    if (module->controls().empty()) std::printf("  no controls\n");
    for (const auto& c : module->controls()) {
        if (c.isSlider) {
            std::printf("  %d  %-16s slider %s%s%s, default %d", c.slot, c.name.c_str(), rangeText(c).c_str(),
                        c.unit.empty() ? "" : " ", c.unit.c_str(), c.defaultValue);
            if (auto text = module->displayText(c.slot, c.defaultValue))
                std::printf(" (shown as \"%s\")", text->c_str());
            std::printf("\n");
        } else {
            std::printf("  %d  %-16s choice %s, default %d (%s)\n", c.slot, c.name.c_str(), rangeText(c).c_str(),
                        c.defaultValue, c.choices.at(static_cast<size_t>(c.defaultValue)).c_str());
            for (size_t i = 0; i < c.choices.size(); ++i) std::printf("       %2zu  %s\n", i, c.choices[i].c_str());
        }
    }
    return 0;
}

// Applies CONTROL=VALUE to the module's records, refusing what is out of range.
bool applySetting(fxhost::Module& module, const std::string& setting, std::string& error) {
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
        error = "--set takes CONTROL=VALUE, not '" + setting + "'";
        return false;
    }
    const std::string key = setting.substr(0, equals), valueText = setting.substr(equals + 1);
    const fxhost::Control* control = nullptr;
    for (const auto& c : module.controls())
        if (std::to_string(c.slot) == key || normalised(c.name) == normalised(key)) control = &c;
    if (control == nullptr) {
        std::string names;
        for (const auto& c : module.controls()) names += (names.empty() ? "" : ", ") + normalised(c.name);
        error = "unknown control '" + key + "' (controls: " + (names.empty() ? "none" : names) + ")";
        return false;
    }
    std::optional<int32_t> value = parseInteger(valueText);
    if (!control->isSlider && !value) {
        for (size_t i = 0; i < control->choices.size(); ++i)
            if (normalised(control->choices[i]) == normalised(valueText)) value = static_cast<int32_t>(i);
    }
    if (!value) {
        error = "'" + valueText + "' is not a value of " + normalised(control->name);
        return false;
    }
    if (*value < control->minimum || *value > control->maximum) {
        error = "value " + std::to_string(*value) + " for " + normalised(control->name) + " is outside " +
                rangeText(*control);
        return false;
    }
    module.setControl(control->slot, *value);
    return true;
}

void printLogs(const std::vector<fxhost::LogRecord>& logs) {
    for (const auto& r : logs)
        std::fprintf(stderr, "fxhost:   log record: level %d, line %d, %s\n", r.level, r.line, r.path.c_str());
}

// One operator of a chain, with its settings as the user gave them.
struct Stage {
    std::string name;
    std::unique_ptr<fxhost::Module> module;
    std::string settings; // "mix=60 feedback=40", for titles
};

// "1 234 567": digits grouped by three.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

struct Levels {
    double peak = 0, rms = 0;
    uint64_t frames = 0;
};

// Peak and RMS of a whole clip, read in large blocks.
Levels levelsOf(fxhost::ClipSource& clip) {
    Levels levels;
    std::vector<StereoFrame> block(65536);
    double sum = 0;
    int32_t peak = 0;
    for (uint64_t at = 0; at < clip.sampleCount(); at += block.size()) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), clip.sampleCount() - at));
        if (!clip.read(at, n, block.data())) break;
        const fxtools::BlockLevels measured = fxtools::measureLevels(block.data(), n);
        peak = std::max(peak, measured.peak);
        sum += static_cast<double>(measured.squares);
    }
    levels.frames = clip.sampleCount();
    levels.peak = peak;
    levels.rms = levels.frames > 0 ? std::sqrt(sum / (2.0 * levels.frames)) : 0;
    return levels;
}

void printLevels(const char* what, const Levels& l, uint32_t rate) {
    const double db = l.rms > 0 ? 20 * std::log10(l.rms / 32768.0) : -HUGE_VAL;
    std::fprintf(stderr, "fxhost: %-22s peak %5.0f, RMS %6.1f dBFS, %s samples (%.3f s)\n", what, l.peak, db,
                 grouped(l.frames).c_str(), static_cast<double>(l.frames) / rate);
}

// The whole chain's progress on one line: stage k of n, video frames done.
struct ChainProgress {
    size_t stage = 0, stages = 1;
    std::string name;
    void draw(uint32_t done, uint32_t total) const {
        const double share = (static_cast<double>(stage) + static_cast<double>(done) / std::max<uint32_t>(total, 1)) /
                             static_cast<double>(stages);
        const int width = 40, filled = static_cast<int>(share * width);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% %s (%zu/%zu)", filled, "########################################",
                     width - filled, "", static_cast<int>(share * 100), name.c_str(), stage + 1, stages);
        if (done == total && stage + 1 == stages) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

struct RenderOptions {
    uint16_t fps = 25;
    uint32_t block = 4096;
    bool stats = false;
    std::string picture;
    std::string outputDirectory;
    unsigned jobs = 0;
};

// Renders IN through every stage into OUT; one line on stderr for anything
// wrong, and nothing left at OUT.
int renderChain(std::vector<Stage>& stages, const std::string& in, const std::string& out,
                const RenderOptions& options) {
    std::string error;
    const std::optional<int> format = outputFormatFor(out, error);
    if (!format) return fail(error);
    if (in != "-" && out != "-") {
        std::error_code same;
        if (fs::equivalent(in, out, same)) return fail(out + " is the input file; choose another OUT");
    }
    if (!options.picture.empty() && out == "-") return fail("--picture needs OUT to be a file");
    SoundFileClip source;
    if (!source.open(in, error)) return fail(error);
    if (source.channels() > 2)
        std::fprintf(stderr, "fxhost: %s: %d channels; only the first two are used\n", in.c_str(), source.channels());
    if (source.sampleRate() > 65535)
        return fail(in + ": sample rate " + std::to_string(source.sampleRate()) +
                    " Hz is above the 65535 Hz the host format can hold");
    if (source.sampleCount() == 0) return fail(in + ": no samples");
    if (options.stats) printLevels("input:", levelsOf(source), source.sampleRate());

    ChainProgress progress;
    progress.stages = stages.size();
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    fxhost::ClipSource* clip = &source;
    std::unique_ptr<FrameSpool> spool, previous;
    SoundFileWriter writer;
    for (size_t k = 0; k < stages.size(); ++k) {
        Stage& stage = stages[k];
        const bool last = k + 1 == stages.size();
        if (last) {
            if (!writer.open(out, clip->sampleRate(), *format, error)) return fail(error);
        } else {
            spool = std::make_unique<FrameSpool>(clip->sampleRate());
        }
        RenderRequest request;
        request.operatorName = stage.name;
        request.module = stage.module.get();
        request.source = clip;
        request.writer = last ? static_cast<FrameWriter*>(&writer) : spool.get();
        request.outputPath = out;
        request.framesPerSecond = options.fps;
        request.blockFrames = options.block;
        progress.stage = k;
        progress.name = stage.name;
        if (showProgress) request.progress = [&](uint32_t done, uint32_t total) { progress.draw(done, total); };
        const RenderOutcome outcome = render(request);
        if (!outcome.ok) {
            if (showProgress) std::fputc('\n', stderr);
            fail(outcome.error);
            printLogs(outcome.logs);
            return 1;
        }
        if (outcome.fullScale > 0)
            std::fprintf(stderr, "fxhost: %s: %s samples (%.2f %%) at full scale; lower the input level\n",
                         stage.name.c_str(), grouped(outcome.fullScale).c_str(),
                         100.0 * static_cast<double>(outcome.fullScale) / (2.0 * outcome.framesWritten));
        if (options.stats)
            printLevels((stage.name + " output:").c_str(), {outcome.peak, outcome.rms, outcome.framesWritten},
                        clip->sampleRate());
        if (!last) {
            previous = std::move(spool); // the next stage's clip; the one before is dropped
            clip = previous.get();
        }
    }
    if (!options.picture.empty()) {
        std::string title;
        for (const Stage& s : stages)
            title += (title.empty() ? "" : " + ") + s.name + (s.settings.empty() ? "" : " " + s.settings);
        if (!writePicture(in, out, title, options.picture, error)) return fail(error);
    }
    return 0;
}

// Renders every input in its own process, `jobs` at a time, with one
// progress line; each failure is reported and the others go on.
int renderBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& chainArguments,
                const RenderOptions& options) {
    std::error_code ec;
    fs::create_directories(options.outputDirectory, ec);
    if (ec) return fail("cannot create " + options.outputDirectory + ": " + ec.message());
    const unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    struct Running {
        pid_t pid;
        std::string input, log;
    };
    std::vector<Running> running;
    size_t next = 0, finished = 0, failed = 0;
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    auto report = [&] {
        if (!showProgress) return;
        std::fprintf(stderr, "\rfxhost: %zu of %zu files done, %zu failed", finished, inputs.size(), failed);
        std::fflush(stderr);
    };
    while (finished < inputs.size()) {
        while (running.size() < jobs && next < inputs.size()) {
            const std::string& input = inputs[next++];
            const std::string output = (fs::path(options.outputDirectory) / fs::path(input).stem()).string() + ".wav";
            const std::string log = (fs::temp_directory_path(ec) /
                                     ("fxhost-batch-" + std::to_string(getpid()) + "-" + std::to_string(next) + ".log"))
                                        .string();
            std::vector<std::string> argv = {self, "render", input, output};
            argv.insert(argv.end(), chainArguments.begin(), chainArguments.end());
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) dup2(fd, STDERR_FILENO);
                std::vector<char*> raw;
                for (auto& a : argv) raw.push_back(a.data());
                raw.push_back(nullptr);
                execv(self.c_str(), raw.data());
                _exit(127);
            }
            if (pid < 0) return fail("cannot start a process: " + std::string(std::strerror(errno)));
            running.push_back({pid, input, log});
        }
        int status = 0;
        const pid_t done = wait(&status);
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->pid != done) continue;
            ++finished;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ++failed;
                std::ifstream log(it->log);
                std::string line, text;
                while (std::getline(log, line)) text += (text.empty() ? "" : " / ") + line;
                std::fprintf(stderr, "%sfxhost: %s failed: %s\n", showProgress ? "\n" : "", it->input.c_str(),
                             text.c_str());
            }
            std::remove(it->log.c_str());
            running.erase(it);
            break;
        }
        report();
    }
    if (showProgress) std::fputc('\n', stderr);
    std::fprintf(stderr, "fxhost: %zu of %zu files rendered into %s\n", inputs.size() - failed, inputs.size(),
                 options.outputDirectory.c_str());
    return failed == 0 ? 0 : 1;
}

int renderCommand(const std::vector<std::string>& args) {
    const std::string directory = operatorDirectory();
    const auto known = builtOperators(directory);
    auto isOperator = [&](const std::string& name) {
        return std::find(known.begin(), known.end(), name) != known.end();
    };
    // The one-operator form, OPERATOR IN OUT, is the chain IN OUT OPERATOR.
    std::vector<std::string> words = args;
    if (words.size() >= 3 && isOperator(words[0]) && !isOperator(words[1]))
        std::rotate(words.begin(), words.begin() + 1, words.begin() + 3);

    RenderOptions options;
    std::vector<std::string> paths, chainArguments;
    std::vector<Stage> stages;
    std::string error;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool hasValue = i + 1 < words.size();
        if (word == "--set" && hasValue) {
            if (stages.empty()) return fail("--set before any operator");
            if (!applySetting(*stages.back().module, words[++i], error)) return fail(error);
            stages.back().settings += (stages.back().settings.empty() ? "" : " ") + words[i];
            chainArguments.insert(chainArguments.end(), {"--set", words[i]});
        } else if ((word == "--fps" || word == "--block") && hasValue) {
            const auto value = parseInteger(words[++i]);
            const int32_t most = word == "--fps" ? 1000 : 100960;
            if (!value || *value < 1 || *value > most)
                return fail(word + " takes a whole number from 1 to " + std::to_string(most));
            if (word == "--fps")
                options.fps = static_cast<uint16_t>(*value);
            else
                options.block = static_cast<uint32_t>(*value);
            chainArguments.insert(chainArguments.end(), {word, words[i]});
        } else if (word == "--stats") {
            options.stats = true;
            chainArguments.push_back(word);
        } else if (word == "--picture" && hasValue) {
            options.picture = words[++i];
        } else if ((word == "-o" || word == "--out-dir") && hasValue) {
            options.outputDirectory = words[++i];
        } else if (word == "--jobs" && hasValue) {
            const auto value = parseInteger(words[++i]);
            if (!value || *value < 1 || *value > 256) return fail("--jobs takes a whole number from 1 to 256");
            options.jobs = static_cast<unsigned>(*value);
        } else if (word == "+") {
            if (stages.empty() || !hasValue || !isOperator(words[i + 1]))
                return fail("+ goes between two operators\n" + std::string(kUsage));
            stages.push_back({words[++i], nullptr, ""});
            if (!(stages.back().module = loadNamed(words[i], error))) return fail(error);
            chainArguments.insert(chainArguments.end(), {"+", words[i]});
        } else if (stages.empty() && isOperator(word) &&
                   (paths.size() >= 2 || !options.outputDirectory.empty() || paths.size() >= 1)) {
            stages.push_back({word, nullptr, ""});
            if (!(stages.back().module = loadNamed(word, error))) return fail(error);
            chainArguments.push_back(word);
        } else if (stages.empty() && !word.starts_with("--")) {
            paths.push_back(word);
        } else if (!stages.empty() && !word.starts_with("-")) {
            return fail("unknown operator '" + word + "' (known: " + [&] {
                std::string list;
                for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
                return list;
            }() + ")");
        } else {
            return fail("unknown option '" + word + "'\n" + kUsage);
        }
    }
    if (stages.empty()) {
        if (!paths.empty() && paths.size() <= 3) {
            auto module = loadNamed(paths[0], error); // names the unknown operator
            if (!module) return fail(error);
        }
        return fail(std::string("render needs IN OUT OPERATOR\n") + kUsage);
    }
    if (!options.picture.empty() && !options.outputDirectory.empty())
        return fail("--picture renders one file, not a batch");
    if (!options.outputDirectory.empty()) {
        if (paths.empty()) return fail("-o DIR needs at least one input");
        return renderBatch(paths, chainArguments, options);
    }
    if (paths.size() != 2) return fail(std::string("render needs IN OUT OPERATOR\n") + kUsage);
    return renderChain(stages, paths[0], paths[1], options);
}

// The demo's page: the input's player, then for every operator its summary,
// its before/after picture and its output's player.
bool writeDemoPage(const std::string& directory, const std::vector<std::string>& names, std::string& error) {
    std::ofstream page(directory + "/index.html");
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Audio operators: demo</title>\n<style>\n"
            "body { font-family: sans-serif; margin: 2em; max-width: 1450px; }\n"
            "section { margin-bottom: 3em; } img { width: 100%; max-width: 1400px; border: 1px solid #ccc; }\n"
            "audio { width: 480px; display: block; margin: 0.5em 0; }\n</style>\n</head>\n<body>\n"
            "<h1>Audio operators: the demo clip through every operator</h1>\n"
            "<section>\n<h2>Input</h2>\n<audio controls preload=\"none\" src=\"input.wav\"></audio>\n</section>\n";
    for (const auto& name : names) {
        page << "<section id=\"" << name << "\">\n<h2>" << name << "</h2>\n<p>" << describeOperator(name)
             << "</p>\n<audio controls preload=\"none\" src=\"" << name << ".wav\"></audio>\n<img src=\"" << name
             << ".png\" alt=\"" << name << ": input and output spectrograms and waveforms\">\n</section>\n";
    }
    page << "</body>\n</html>\n";
    if (!page) error = "cannot write " + directory + "/index.html";
    return static_cast<bool>(page);
}

int demo(const std::string& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return fail("cannot create " + directory + ": " + ec.message());
    const auto frames = demoClip();
    fxhost::MemoryClip clip(kDemoSampleRate, frames);
    {
        std::string error;
        SoundFileWriter input;
        if (!input.open(directory + "/input.wav", kDemoSampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error) ||
            !input.write(frames.data(), frames.size()) || !input.commit(error))
            return fail(error);
    }
    const std::string operators = operatorDirectory();
    const auto names = builtOperators(operators);
    if (names.empty()) return fail("no operators built in " + operators);
    std::printf("demo clip: %.2f s at %u Hz, stereo -> %s/input.wav\n\n", double(frames.size()) / kDemoSampleRate,
                kDemoSampleRate, directory.c_str());
    std::printf("%-12s %10s %10s %8s %9s %9s  %s\n", "operator", "in", "out", "peak", "RMS dBFS", "time ms", "file");
    int failures = 0;
    for (const auto& name : names) {
        std::string error;
        auto module = fxhost::Module::load(modulePath(operators, name), error);
        if (!module) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        RenderRequest request;
        request.operatorName = name;
        request.module = module.get();
        request.source = &clip;
        request.outputPath = directory + "/" + name + ".wav";
        SoundFileWriter writer;
        if (!writer.open(request.outputPath, kDemoSampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error)) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        request.writer = &writer;
        const RenderOutcome outcome = render(request);
        if (!outcome.ok) {
            std::printf("%-12s failed: %s\n", name.c_str(), outcome.error.c_str());
            printLogs(outcome.logs);
            ++failures;
            continue;
        }
        if (!writePicture(directory + "/input.wav", request.outputPath, name + " (default controls)",
                          directory + "/" + name + ".png", error))
            std::printf("%-12s no picture: %s\n", name.c_str(), error.c_str());
        const double rmsDb = outcome.rms > 0 ? 20 * std::log10(outcome.rms / 32768.0) : -HUGE_VAL;
        std::printf("%-12s %10zu %10llu %8.0f %9.1f %9.1f  %s\n", name.c_str(), frames.size(),
                    static_cast<unsigned long long>(outcome.framesWritten), outcome.peak, rmsDb, outcome.seconds * 1000,
                    request.outputPath.c_str());
    }
    if (std::string error; !writeDemoPage(directory, names, error)) return fail(error);
    std::printf("\npictures and players: %s/index.html\n", directory.c_str());
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string& command = args[0];
    if (command == "list" && args.size() == 1) return list();
    if (command == "list" && args.size() == 2 && args[1] == "--markdown") return listMarkdown();
    if (command == "info" && args.size() == 2) return info(args[1]);
    if (command == "render") return renderCommand({args.begin() + 1, args.end()});
    if (command == "demo" && args.size() <= 2) return demo(args.size() == 2 ? args[1] : "out/demo");
    std::fprintf(stderr, "fxhost: unknown command line\n%s", kUsage);
    return 2;
}
