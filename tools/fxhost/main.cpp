// fxhost: the command-line host. Its command line: lists the operators, shows
// their controls, reads a render's chain, settings and options, and hands
// them to a render (chain.cpp), a batch (batch.cpp) or the demo (demo.cpp).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "frame/plugin_loop.h"
#include "tools/render/operator_catalog.h"

using namespace fxtools;

namespace fxtools {

int fail(const std::string& message) {
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
    return 1;
}

void printLogs(const std::vector<fxhost::LogRecord>& logs) {
    for (const auto& r : logs)
        std::fprintf(stderr, "fxhost:   log record: level %d, line %d, %s\n", r.level, r.line, r.path.c_str());
}

} // namespace fxtools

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
