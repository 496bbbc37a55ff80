// fxhost: the command-line host. Its command line: lists the operators, shows
// their controls, reads a render's chain, settings and options, and hands
// them to a render (chain.cpp), a batch (batch.cpp) or the demo (demo.cpp).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "commands.h"
#include "control_values.h"
#include "frame/registry.h"
#include "media_file.h"
#include "output_file.h"
#include "sound_file.h"
#include "stages.h"
#include "suggestion.h"
#include "tools/render/operator_catalog.h"

namespace fs = std::filesystem;
using namespace fxtools;

namespace fxtools {

int fail(const std::string& message) {
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
    return 1;
}

void printLogs(const std::vector<host::LogRecord>& logs) {
    for (const auto& r : logs)
        std::fprintf(stderr, "fxhost:   log record: level %d, line %d, %s\n", r.level, r.line, r.path.c_str());
}

} // namespace fxtools

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  fxhost list [--markdown|--cases]    every operator, one line each (or as the README's table, or\n"
    "                                      NAME|TEST SETTINGS|BENCH PEER for the checks and the bench)\n"
    "  fxhost info OPERATOR                its controls: names, ranges, defaults, choices\n"
    "  fxhost render IN OUT OPERATOR [--set CONTROL=VALUE]... [+ OPERATOR [--set ...]]...\n"
    "                [--fps N] [--block N] [--stats] [--picture FILE.png|.svg|.pdf]\n"
    "                [--picture-scale log|linear] [--tail SECONDS|auto]\n"
    "                                      a chain of operators, each taking the whole output of\n"
    "                                      the one before; CONTROL is a slot (1-4) or a control\n"
    "                                      name; VALUE a step, a choice's text or a value with its\n"
    "                                      unit (60%, 0.3s, 2Hz, -6dB). --tail lets reverbs and\n"
    "                                      echoes ring out (auto: to the output's last sound, at\n"
    "                                      most 30 s). OUT's name picks\n"
    "                                      the format: .wav .flac .aiff .aif .caf .w64 (16-bit PCM)\n"
    "                                      .ogg (Vorbis); - is standard input or (WAV) output\n"
    "  fxhost render IN... -o DIR [--jobs N] [--format EXT] [--shard I/N] [--skip-existing] OPERATOR ...\n"
    "                                      every IN through the chain into DIR/NAME.EXT (default\n"
    "                                      wav), N files at a time in separate processes (default:\n"
    "                                      the cores); --shard I/N renders shard I (from 0) of N,\n"
    "                                      split by file name; --skip-existing leaves finished ones\n"
    "  fxhost render OPERATOR IN OUT [--set CONTROL=VALUE]... (the one-operator form)\n"
    "  fxhost demo [DIR]                   render a built-in clip through every operator\n"
    "                                      (default DIR: out/demo)\n"
    "  fxhost --version\n"
    "  -q, --quiet: errors only; -v, --verbose: also settings and levels (before or after the command)\n";

std::string rangeText(const host::Control& c) { return std::to_string(c.minimum) + ".." + std::to_string(c.maximum); }

int list() {
    const std::string directory = operatorDirectory();
    const auto names = builtOperators(directory);
    if (names.empty()) return fail("no operators built in " + directory);
    for (const auto& name : names) std::printf("%-12s %s\n", name.c_str(), describeOperator(name).c_str());
    return 0;
}

// The README's operator table, from the declarations: by family, then name.
int listMarkdown() {
    auto declarations = declaredOperators();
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

// What the render checks and the bench read from the declarations, one
// operator a line: name|non-default settings|peer effect.
int listCases() {
    for (const OperatorDeclaration* d : declaredOperators())
        std::printf("%s|%s|%s\n", d->name, d->testSettings, d->benchPeer != nullptr ? d->benchPeer : "");
    return 0;
}

// "150ms": a shown text as one word for the command line.
std::string asOneWord(std::string text) {
    std::erase(text, ' ');
    return text;
}

int info(const std::string& word) {
    std::string error;
    auto module = loadNamed(word, error);
    if (!module) return fail(error);
    const std::string name = fs::path(module->path()).stem().string();
    std::printf("%s — %s\n", name.c_str(), describeOperator(name).c_str());
    if (module->controls().empty()) std::printf("  no controls\n");
    for (const auto& c : module->controls()) {
        if (c.isSlider) {
            std::printf("  %d  %-16s slider %s%s%s, default %d", c.slot, c.name.c_str(), rangeText(c).c_str(),
                        c.unit.empty() ? "" : " ", c.unit.c_str(), c.defaultValue);
            if (auto text = module->displayText(c.slot, c.defaultValue))
                std::printf(" (shown as \"%s\")", text->c_str());
            std::printf("\n");
            if (const auto quantity = quantityOf(*module, c))
                std::printf("       or %s in %s: %s; e.g. --set %s=%s\n", quantity->what, quantity->units,
                            quantityRange(*module, c).c_str(), normalised(c.name).c_str(),
                            asOneWord(shownText(*module, c, c.defaultValue)).c_str());
        } else {
            std::printf("  %d  %-16s choice %s, default %d (%s)\n", c.slot, c.name.c_str(), rangeText(c).c_str(),
                        c.defaultValue, c.choices.at(static_cast<size_t>(c.defaultValue)).c_str());
            for (size_t i = 0; i < c.choices.size(); ++i) std::printf("       %2zu  %s\n", i, c.choices[i].c_str());
        }
    }
    return 0;
}

// A tail's length: seconds, or a time in the value notation ("1500ms"), up
// to an hour.
std::optional<double> tailSeconds(const std::string& text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    if (auto [p, error] = std::from_chars(text.data(), end, seconds); error != std::errc() || p != end) {
        const uint8_t unit = classifyNotation(text.c_str(), ValueNotation::time);
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || unit == kUnrecognised ||
            unit == unitClass(TimeUnit::samples))
            return std::nullopt;
        seconds = notationValue(text.c_str(), ValueNotation::time) / 1000;
    }
    if (!(seconds >= 0 && seconds <= 3600)) return std::nullopt;
    return seconds;
}

// A word of the command line and its place there (1: the word after "fxhost").
struct Word {
    std::string text;
    size_t place;
};

std::string at(const Word& word) { return "word " + std::to_string(word.place) + ": "; }

const std::vector<std::string> kRenderOptions = {"--set",     "--fps",  "--block", "--stats",  "--picture",
                                                 "--out-dir", "--jobs", "--quiet", "--verbose"};

int renderCommand(const std::vector<Word>& words, RenderOptions options) {
    const std::string directory = operatorDirectory();
    const auto known = builtOperators(directory);
    std::vector<Word> paths;
    std::vector<std::string> chainArguments;
    std::vector<Stage> stages;
    std::vector<std::string> notes;
    std::string error;
    // The one-operator form, OPERATOR IN OUT: its two paths follow it.
    const bool operatorFirst = words.size() >= 3 && operatorNamed(known, words[0].text) &&
                               !operatorNamed(known, words[1].text) && !words[1].text.starts_with("--");
    bool joinedStages = false;
    // A stage starts from the control defaults its module was loaded with.
    auto addStage = [&](const Word& word) {
        stages.push_back({*operatorNamed(known, word.text), nullptr, {}, ""});
        if (!(stages.back().module = loadNamed(stages.back().name, error))) return false;
        stages.back().values = stages.back().module->defaults();
        chainArguments.push_back(stages.back().name);
        return true;
    };
    auto stageName = [&] {
        return stages.size() > 1 || joinedStages ? stages.back().name + " (stage " + std::to_string(stages.size()) + ")"
                                                 : stages.back().name;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& word = words[i];
        const std::string& text = word.text;
        const bool hasValue = i + 1 < words.size();
        auto needsValue = [&](const char* what) { return fail(at(word) + text + " needs " + what + " after it"); };
        if (text == "--set") {
            if (!hasValue) return needsValue("CONTROL=VALUE");
            if (stages.empty()) return fail(at(word) + "--set before any operator");
            const Word& setting = words[++i];
            std::string note;
            if (!applySetting(stages.back(), stageName(), setting.text, error, note)) return fail(at(setting) + error);
            if (!note.empty()) notes.push_back(note);
            stages.back().settings += (stages.back().settings.empty() ? "" : " ") + setting.text;
            chainArguments.insert(chainArguments.end(), {"--set", setting.text});
        } else if (text == "--fps" || text == "--block" || text == "--jobs") {
            const int32_t most = text == "--fps" ? 1000 : text == "--jobs" ? 256 : 100960;
            const std::string wanted = "a whole number from 1 to " + std::to_string(most);
            if (!hasValue) return needsValue(wanted.c_str());
            const auto value = wholeNumber(words[++i].text);
            if (!value || *value < 1 || *value > most)
                return fail(at(words[i]) + text + " takes " + wanted + ", not '" + words[i].text + "'");
            if (text == "--fps") {
                options.fps = static_cast<uint16_t>(*value);
                options.fpsGiven = true;
            }
            if (text == "--block") options.block = static_cast<uint32_t>(*value);
            if (text == "--jobs") options.jobs = static_cast<unsigned>(*value);
            if (text != "--jobs") chainArguments.insert(chainArguments.end(), {text, words[i].text});
        } else if (text == "--stats") {
            options.stats = true;
            chainArguments.push_back(text);
        } else if (text == "-q" || text == "--quiet" || text == "-v" || text == "--verbose") {
            options.verbosity = text == "-q" || text == "--quiet" ? Verbosity::quiet : Verbosity::verbose;
            chainArguments.push_back(text);
        } else if (text == "--picture") {
            if (!hasValue) return needsValue("FILE.png");
            options.picture = words[++i].text;
            if (!pictureFormatFor(options.picture, error)) return fail(at(words[i]) + error);
        } else if (text == "--tail") {
            const std::string wanted = "auto or a time from 0 to 3600 s, an hour (3, 2.5s, 1500ms)";
            if (!hasValue) return needsValue(wanted.c_str());
            const std::string& value = words[++i].text;
            const auto seconds = tailSeconds(value);
            if (value != "auto" && !seconds)
                return fail(at(words[i]) + "--tail takes " + wanted + ", not '" + value + "'");
            options.tailAuto = value == "auto";
            options.tailSeconds = seconds.value_or(0);
            chainArguments.insert(chainArguments.end(), {text, value});
        } else if (text == "--picture-scale") {
            if (!hasValue || (words[i + 1].text != "log" && words[i + 1].text != "linear"))
                return fail(at(word) + "--picture-scale takes log or linear");
            options.pictureScale = words[++i].text == "log" ? FrequencyScale::logarithmic : FrequencyScale::linear;
        } else if (text == "--format") {
            if (!hasValue) return needsValue("a format (wav, flac, ...)");
            std::string format = words[++i].text;
            if (format.starts_with(".")) format.erase(0, 1);
            std::string unknown;
            if (!outputFormatFor("x." + format, unknown) && !mediaContainerNamed("x." + format))
                return fail(at(words[i]) + "--format: unknown format '" + format + "'");
            options.batchFormat = format;
        } else if (text == "--shard") {
            if (!hasValue) return needsValue("I/N");
            const std::string& value = words[++i].text;
            const auto slash = value.find('/');
            const auto index = wholeNumber(value.substr(0, slash)), count = wholeNumber(value.substr(slash + 1));
            if (slash == std::string::npos || !index || !count || *count < 1 || *index < 0 || *index >= *count)
                return fail(at(words[i]) + "--shard takes I/N, shard I (from 0) of N, not '" + value + "'");
            options.shardIndex = static_cast<uint32_t>(*index);
            options.shardCount = static_cast<uint32_t>(*count);
        } else if (text == "--skip-existing") {
            options.skipExisting = true;
        } else if (text == "-o" || text == "--out-dir") {
            if (!hasValue) return needsValue("DIR");
            options.outputDirectory = words[++i].text;
        } else if (text == "+") {
            if (stages.empty()) return fail(at(word) + "+ goes between two operators, and no operator comes before it");
            if (!hasValue) return fail(at(word) + "+ needs an operator after it");
            const Word& next = words[++i];
            if (!operatorNamed(known, next.text)) return fail(at(next) + unknownOperator(known, next.text, " after +"));
            joinedStages = true;
            chainArguments.push_back("+");
            if (!addStage(next)) return fail(at(next) + error);
        } else if (text.starts_with("-") && text != "-") {
            return fail(at(word) + "unknown option '" + text + "'" + didYouMean(text, kRenderOptions) +
                        "; fxhost --help lists the options");
        } else if (stages.empty() && (i == 0 && operatorFirst)) {
            if (!addStage(word)) return fail(at(word) + error);
        } else if (stages.empty()) {
            if (!paths.empty() && operatorNamed(known, text)) {
                if (!addStage(word)) return fail(at(word) + error);
            } else {
                paths.push_back(word);
            }
        } else if (operatorFirst && !joinedStages && paths.size() < 2) {
            paths.push_back(word);
        } else if (operatorNamed(known, text)) {
            return fail(at(word) + "a second operator needs + before it (" + stages.back().name + " + " +
                        *operatorNamed(known, text) + ")");
        } else {
            return fail(at(word) + "'" + text + "' after the operator " + stages.back().name +
                        " is neither an option nor + OPERATOR" + didYouMean(text, known));
        }
    }
    if (stages.empty()) {
        // The word meant as the operator: one that names no file, nearest
        // to an operator's name first.
        const Word* meant = nullptr;
        for (const Word& p : paths) {
            std::error_code ec;
            if (p.text == "-" || fs::exists(p.text, ec)) continue;
            if (meant == nullptr || !closestWord(p.text, known).empty()) meant = &p;
            if (!closestWord(p.text, known).empty()) break;
        }
        if (meant != nullptr && paths.size() >= 3) return fail(at(*meant) + unknownOperator(known, meant->text));
        return fail(std::string("render needs IN OUT OPERATOR\n") + kUsage);
    }
    if (options.verbosity != Verbosity::quiet)
        for (const auto& note : notes) std::fprintf(stderr, "fxhost: %s\n", note.c_str());
    if (!options.picture.empty() && !options.outputDirectory.empty())
        return fail("--picture renders one file, not a batch");
    std::vector<std::string> inputs;
    for (const Word& p : paths) inputs.push_back(p.text);
    if (!options.outputDirectory.empty()) {
        if (inputs.empty()) return fail("-o DIR needs at least one input");
        // Every shard checks the whole list: one output name, one input.
        if (const std::string shared = sharedOutput(inputs, options); !shared.empty()) return fail(shared);
        const std::vector<std::string> selected = batchSelection(inputs, options);
        if (selected.empty()) return 0; // another shard's, or rendered before
        return renderBatch(selected, chainArguments, options);
    }
    if (options.shardCount > 1 || options.skipExisting || options.batchFormat != "wav")
        return fail("--shard, --skip-existing and --format are for a batch (-o DIR)");
    if (inputs.size() != 2)
        return fail("render needs IN OUT OPERATOR, and " + std::to_string(inputs.size()) + " paths came before " +
                    stages.front().name + (inputs.size() > 2 ? " (several inputs need -o DIR)" : "") + "\n" + kUsage);
    return renderChain(stages, inputs[0], inputs[1], options);
}

} // namespace

int main(int argc, char** argv) {
    cleanUpOnSignals();
    std::vector<Word> words;
    for (int i = 1; i < argc; ++i) words.push_back({argv[i], static_cast<size_t>(i)});
    // -q and -v may also come before the command.
    RenderOptions options;
    while (!words.empty() && (words[0].text == "-q" || words[0].text == "--quiet" || words[0].text == "-v" ||
                              words[0].text == "--verbose")) {
        options.verbosity = words[0].text.find('q') != std::string::npos ? Verbosity::quiet : Verbosity::verbose;
        words.erase(words.begin());
    }
    std::vector<std::string> args;
    for (const Word& w : words) args.push_back(w.text);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string& command = args[0];
    if (command == "--version" || command == "version") {
        std::printf("fxhost %s\n", FX_VERSION);
        return 0;
    }
    if (command == "list" && args.size() == 1) return list();
    if (command == "list" && args.size() == 2 && args[1] == "--markdown") return listMarkdown();
    if (command == "list" && args.size() == 2 && args[1] == "--cases") return listCases();
    if (command == "info" && args.size() == 2) return info(args[1]);
    if (command == "render") return renderCommand({words.begin() + 1, words.end()}, options);
    if (command == "demo" && args.size() <= 2) return demo(args.size() == 2 ? args[1] : "out/demo");
    const std::vector<std::string> commands = {"list", "info", "render", "demo", "--version", "--help"};
    std::fprintf(stderr, "fxhost: %s'%s' is not a command%s\n%s", at(words[0]).c_str(), command.c_str(),
                 didYouMean(command, commands).c_str(), kUsage);
    return 2;
}
