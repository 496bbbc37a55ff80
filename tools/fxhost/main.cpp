// fxhost: the command-line host. Lists the operators, shows their controls,
// renders sound files through them and renders a built-in demo clip.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "frame/plugin_loop.h"
#include "operator_catalog.h"
#include "render.h"
#include "sound_file.h"

namespace fs = std::filesystem;
using namespace fxtools;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  fxhost list [--markdown]            every operator, one line each (or as the README's table)\n"
    "  fxhost info OPERATOR                its controls: names, ranges, defaults, choices\n"
    "  fxhost render OPERATOR IN OUT [--set CONTROL=VALUE]... [--fps N] [--block N]\n"
    "                                      CONTROL is a slot (1-4) or a control name; a choice\n"
    "                                      may be given by its text; OUT is 16-bit stereo WAV\n"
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

int renderCommand(const std::vector<std::string>& args) {
    if (args.size() < 3) return fail(std::string("render needs OPERATOR IN OUT\n") + kUsage);
    const std::string& name = args[0];
    const std::string& in = args[1];
    const std::string& out = args[2];
    std::string error;
    auto module = loadNamed(name, error);
    if (!module) return fail(error);

    RenderRequest request;
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool hasValue = i + 1 < args.size();
        if (option == "--set" && hasValue) {
            if (!applySetting(*module, args[++i], error)) return fail(error);
        } else if ((option == "--fps" || option == "--block") && hasValue) {
            const auto value = parseInteger(args[++i]);
            const int32_t most = option == "--fps" ? 1000 : 100960;
            if (!value || *value < 1 || *value > most)
                return fail(option + " takes a whole number from 1 to " + std::to_string(most));
            if (option == "--fps") {
                request.framesPerSecond = static_cast<uint16_t>(*value);
            } else {
                request.blockFrames = static_cast<uint32_t>(*value);
            }
        } else {
            return fail("unknown option '" + option + "'\n" + kUsage);
        }
    }

    {
        std::error_code same;
        if (fs::equivalent(in, out, same)) return fail(out + " is the input file; choose another OUT");
    }
    SoundFileClip source;
    if (!source.open(in, error)) return fail(error);
    if (source.channels() > 2)
        std::fprintf(stderr, "fxhost: %s: %d channels; only the first two are used\n", in.c_str(), source.channels());
    if (source.sampleRate() > 65535)
        return fail(in + ": sample rate " + std::to_string(source.sampleRate()) +
                    " Hz is above the 65535 Hz the host format can hold");
    if (source.sampleCount() == 0) return fail(in + ": no samples");

    WavWriter writer;
    if (!writer.open(out, source.sampleRate(), error)) return fail(error);
    request.operatorName = name;
    request.module = module.get();
    request.source = &source;
    request.writer = &writer;
    request.outputPath = out;
    request.showProgress = isatty(STDERR_FILENO) != 0;
    const RenderOutcome outcome = render(request);
    if (!outcome.ok) {
        fail(outcome.error);
        printLogs(outcome.logs);
        return 1;
    }
    return 0;
}

int demo(const std::string& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return fail("cannot create " + directory + ": " + ec.message());
    const auto frames = demoClip();
    fxhost::MemoryClip clip(kDemoSampleRate, frames);
    {
        std::string error;
        WavWriter input;
        if (!input.open(directory + "/input.wav", kDemoSampleRate, error) ||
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
        WavWriter writer;
        if (!writer.open(request.outputPath, kDemoSampleRate, error)) {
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
        const double rmsDb = outcome.rms > 0 ? 20 * std::log10(outcome.rms / 32768.0) : -HUGE_VAL;
        std::printf("%-12s %10zu %10llu %8.0f %9.1f %9.1f  %s\n", name.c_str(), frames.size(),
                    static_cast<unsigned long long>(outcome.framesWritten), outcome.peak, rmsDb, outcome.seconds * 1000,
                    request.outputPath.c_str());
    }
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
