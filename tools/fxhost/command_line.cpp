/*
 * Turns fxhost's arguments into a Command: a kind, its argument, paths, loaded stages and render
 * options, or an error text with an exit status. readCommandLine strips leading -q/-v and
 * dispatches on the first word; "render" goes to readRender. readRender reads the words in a
 * single pass, loading each operator's module as it is named and applying --set to the latest
 * stage. It also rebuilds chainArguments, the words a batch passes to each child, and at the end
 * picks a single render or a batch by -o and the number of paths. Refusals carry status 1, while
 * wrong use of a command carries status 2 with the usage.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>

#include "batch_plan.h"
#include "control_values.h"
#include "media_file.h"
#include "sound_file.h"
#include "suggestion.h"
#include "tools/render/operator_catalog.h"

namespace fs = std::filesystem;

namespace fxtools {

// Shown alone for an empty command line and after every message from misused.
const char* const kUsage =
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

namespace {

// A word of the command line and its place there (1: the word after "fxhost").
struct Word {
    std::string text;
    // Counts from 1 at the word after "fxhost", so messages point at the word as the user typed
    // it.
    size_t place;
};

// For example "word 3: ", the prefix every refusal puts before its message.
std::string at(const Word& word) { return "word " + std::to_string(word.place) + ": "; }

// A command line refused: "fxhost: MESSAGE" on stderr.
Command refusal(const std::string& message, int status = 1) {
    // The default status 1 sets a refused render apart from a misused command, which gets 2.
    Command command;
    command.error = "fxhost: " + message + "\n";
    command.status = status;
    return command;
}

// A tail's length: seconds, or a time in the value notation ("1500ms"), up
// to an hour.
std::optional<double> tailSeconds(const std::string& text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    // A plain number must take up the whole text; "2.5" is read here, "2.5s" falls through to the
    // notation.
    if (auto [p, error] = std::from_chars(text.data(), end, seconds); error != std::errc() || p != end) {
        const uint8_t unit = classifyNotation(text.c_str(), ValueNotation::time);
        // The notation is accepted only when it starts with a digit and has a recognised time unit
        // other than samples.
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || unit == kUnrecognised ||
            unit == unitClass(TimeUnit::samples))
            return std::nullopt;
        // The division by 1000 turns the notation's value into seconds: "1500ms" gives 1.5.
        seconds = notationValue(text.c_str(), ValueNotation::time) / 1000;
    }
    // The negated test also rejects NaN and infinity, which from_chars can parse.
    if (!(seconds >= 0 && seconds <= 3600)) return std::nullopt;
    return seconds;
}

// Only the candidates for "did you mean"; the parser accepts more options than these.
const std::vector<std::string> kRenderOptions = {"--set",     "--fps",  "--block", "--stats",  "--picture",
                                                 "--out-dir", "--jobs", "--quiet", "--verbose"};

bool isVerbosity(const std::string& word) {
    return word == "-q" || word == "--quiet" || word == "-v" || word == "--verbose";
}

// Copies only the words a child needs into chainArguments: operator names, +, --set, --fps,
// --block, --stats, --tail and verbosity. Paths, -o, --jobs, --shard, --format, --skip-existing
// and --picture stay with the batch.
Command readRender(const std::vector<Word>& words, const RenderOptions& given) {
    Command command;
    command.kind = CommandKind::render;
    RenderOptions& options = command.options;
    options = given;
    std::vector<Stage>& stages = command.stages;
    std::vector<std::string>& chainArguments = command.chainArguments;
    const std::string directory = operatorDirectory();
    const auto known = builtOperators(directory);
    std::vector<Word> paths;
    std::vector<std::string> notes;
    std::string error;
    // The one-operator form, OPERATOR IN OUT: its two paths follow it.
    const bool operatorFirst = words.size() >= 3 && operatorNamed(known, words[0].text) &&
                               !operatorNamed(known, words[1].text) && !words[1].text.starts_with("--");
    bool joinedStages = false;
    // A stage starts from the control defaults its module was loaded with.
    auto addStage = [&](const Word& word) {
        // The stage takes the name operatorNamed returns for the word, and its module is loaded by
        // that name.
        stages.push_back({*operatorNamed(known, word.text), nullptr, {}, ""});
        if (!(stages.back().module = loadNamed(stages.back().name, error))) return false;
        stages.back().values = stages.back().module->defaults();
        chainArguments.push_back(stages.back().name);
        return true;
    };
    auto stageName = [&] {
        // Once the chain has a + or several stages, messages name the stage by number, e.g. "gain
        // (stage 2)".
        return stages.size() > 1 || joinedStages ? stages.back().name + " (stage " + std::to_string(stages.size()) + ")"
                                                 : stages.back().name;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& word = words[i];
        const std::string& text = word.text;
        const bool hasValue = i + 1 < words.size();
        auto needsValue = [&](const char* what) { return refusal(at(word) + text + " needs " + what + " after it"); };
        if (text == "--set") {
            if (!hasValue) return needsValue("CONTROL=VALUE");
            if (stages.empty()) return refusal(at(word) + "--set before any operator");
            // Consuming the value with ++i keeps the loop from reading it as a word of its own.
            const Word& setting = words[++i];
            std::string note;
            if (!applySetting(stages.back(), stageName(), setting.text, error, note))
                return refusal(at(setting) + error);
            if (!note.empty()) notes.push_back(note);
            // The settings as typed also make the stage's part of the picture's title.
            stages.back().settings += (stages.back().settings.empty() ? "" : " ") + setting.text;
            chainArguments.insert(chainArguments.end(), {"--set", setting.text});
        } else if (text == "--fps" || text == "--block" || text == "--jobs") {
            // Upper limits: --fps 1000, --jobs 256, --block 100960; each takes nothing below 1.
            const int32_t most = text == "--fps" ? 1000 : text == "--jobs" ? 256 : 100960;
            const std::string wanted = "a whole number from 1 to " + std::to_string(most);
            if (!hasValue) return needsValue(wanted.c_str());
            const auto value = wholeNumber(words[++i].text);
            if (!value || *value < 1 || *value > most)
                return refusal(at(words[i]) + text + " takes " + wanted + ", not '" + words[i].text + "'");
            if (text == "--fps") {
                options.fps = static_cast<uint16_t>(*value);
                options.fpsGiven = true;
            }
            if (text == "--block") options.block = static_cast<uint32_t>(*value);
            if (text == "--jobs") options.jobs = static_cast<unsigned>(*value);
            // --jobs stays with the batch, since each child renders one file.
            if (text != "--jobs") chainArguments.insert(chainArguments.end(), {text, words[i].text});
        } else if (text == "--stats") {
            options.stats = true;
            chainArguments.push_back(text);
        } else if (isVerbosity(text)) {
            options.verbosity = text == "-q" || text == "--quiet" ? Verbosity::quiet : Verbosity::verbose;
            chainArguments.push_back(text);
        } else if (text == "--picture") {
            if (!hasValue) return needsValue("FILE.png");
            options.picture = words[++i].text;
            if (!pictureFormatFor(options.picture, error)) return refusal(at(words[i]) + error);
        } else if (text == "--tail") {
            const std::string wanted = "auto or a time from 0 to 3600 s, an hour (3, 2.5s, 1500ms)";
            if (!hasValue) return needsValue(wanted.c_str());
            const std::string& value = words[++i].text;
            const auto seconds = tailSeconds(value);
            if (value != "auto" && !seconds)
                return refusal(at(words[i]) + "--tail takes " + wanted + ", not '" + value + "'");
            // "auto" fails tailSeconds (it starts with no digit), so auto leaves tailSeconds at 0.
            options.tailAuto = value == "auto";
            options.tailSeconds = seconds.value_or(0);
            chainArguments.insert(chainArguments.end(), {text, value});
        } else if (text == "--picture-scale") {
            // The value is checked before ++i consumes it, so a missing value and a wrong one get
            // the same message.
            if (!hasValue || (words[i + 1].text != "log" && words[i + 1].text != "linear"))
                return refusal(at(word) + "--picture-scale takes log or linear");
            options.pictureScale = words[++i].text == "log" ? FrequencyScale::logarithmic : FrequencyScale::linear;
        } else if (text == "--format") {
            if (!hasValue) return needsValue("a format (wav, flac, ...)");
            std::string format = words[++i].text;
            // ".flac" and "flac" both work; the format is valid if either the sound-file writer or
            // the media writer takes "x.flac".
            if (format.starts_with(".")) format.erase(0, 1);
            std::string unknown;
            if (!outputFormatFor("x." + format, unknown) && !mediaContainerNamed("x." + format))
                return refusal(at(words[i]) + "--format: unknown format '" + format + "'");
            options.batchFormat = format;
        } else if (text == "--shard") {
            if (!hasValue) return needsValue("I/N");
            const std::string& value = words[++i].text;
            const auto slash = value.find('/');
            // Without a slash, slash + 1 wraps to 0 and count reads the whole word; the npos test
            // below refuses it. "1/4" gives index 1, count 4, and index must stay below count.
            const auto index = wholeNumber(value.substr(0, slash)), count = wholeNumber(value.substr(slash + 1));
            if (slash == std::string::npos || !index || !count || *count < 1 || *index < 0 || *index >= *count)
                return refusal(at(words[i]) + "--shard takes I/N, shard I (from 0) of N, not '" + value + "'");
            options.shardIndex = static_cast<uint32_t>(*index);
            options.shardCount = static_cast<uint32_t>(*count);
        } else if (text == "--skip-existing") {
            options.skipExisting = true;
        } else if (text == "-o" || text == "--out-dir") {
            if (!hasValue) return needsValue("DIR");
            options.outputDirectory = words[++i].text;
        } else if (text == "+") {
            if (stages.empty())
                return refusal(at(word) + "+ goes between two operators, and no operator comes before it");
            if (!hasValue) return refusal(at(word) + "+ needs an operator after it");
            const Word& next = words[++i];
            if (!operatorNamed(known, next.text))
                return refusal(at(next) + unknownOperator(known, next.text, " after +"));
            joinedStages = true;
            chainArguments.push_back("+");
            if (!addStage(next)) return refusal(at(next) + error);
        } else if (text.starts_with("-") && text != "-") {
            return refusal(at(word) + "unknown option '" + text + "'" + didYouMean(text, kRenderOptions) +
                           "; fxhost --help lists the options");
        } else if (stages.empty() && (i == 0 && operatorFirst)) {
            if (!addStage(word)) return refusal(at(word) + error);
        } else if (stages.empty()) {
            // In the IN... OUTPUT form a word is an operator only after some path came first:
            // "a.wav b.wav gain" gives two paths and one stage.
            if (!paths.empty() && operatorNamed(known, text)) {
                if (!addStage(word)) return refusal(at(word) + error);
            } else {
                paths.push_back(word);
            }
        } else if (operatorFirst && !joinedStages && paths.size() < 2) {
            paths.push_back(word);
        } else if (operatorNamed(known, text)) {
            return refusal(at(word) + "a second operator needs + before it (" + stages.back().name + " + " +
                           *operatorNamed(known, text) + ")");
        } else {
            return refusal(at(word) + "'" + text + "' after the operator " + stages.back().name +
                           " is neither an option nor + OPERATOR" + didYouMean(text, known));
        }
    }
    // With no operator found, the word reported as the unknown operator is the first path that is
    // neither "-" nor an existing file. A later such path replaces it only if it has a close
    // operator name, and the search stops there. It is named only when there are three or more
    // paths.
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
        if (meant != nullptr && paths.size() >= 3) return refusal(at(*meant) + unknownOperator(known, meant->text));
        return refusal(std::string("render needs IN OUT OPERATOR\n") + kUsage);
    }
    // From here on a refusal comes after the notes.
    auto refusedAfterNotes = [&](const std::string& message) {
        Command refused = refusal(message);
        refused.options = options;
        refused.notes = notes;
        return refused;
    };
    for (const Word& p : paths) command.paths.push_back(p.text);
    const std::vector<std::string>& inputs = command.paths;
    // --picture describes one output, so a batch (-o DIR) refuses it.
    if (!options.picture.empty() && !options.outputDirectory.empty())
        return refusedAfterNotes("--picture renders one file, not a batch");
    if (!options.outputDirectory.empty()) {
        if (inputs.empty()) return refusedAfterNotes("-o DIR needs at least one input");
        // Every shard checks the whole list: one output name, one input.
        if (const std::string shared = sharedOutput(inputs, options); !shared.empty()) return refusedAfterNotes(shared);
        command.kind = CommandKind::batch;
    } else if (options.shardCount > 1 || options.skipExisting || options.batchFormat != "wav") {
        return refusedAfterNotes("--shard, --skip-existing and --format are for a batch (-o DIR)");
    } else if (inputs.size() != 2) {
        return refusedAfterNotes("render needs IN OUT OPERATOR, and " + std::to_string(inputs.size()) +
                                 " paths came before " + stages.front().name +
                                 (inputs.size() > 2 ? " (several inputs need -o DIR)" : "") + "\n" + kUsage);
    }
    command.notes = std::move(notes);
    return command;
}

} // namespace

// Words before the command set the verbosity, the last one winning; the rest are matched by their
// first word and their count.
Command readCommandLine(const std::vector<std::string>& arguments) {
    std::vector<Word> words;
    for (size_t i = 0; i < arguments.size(); ++i) words.push_back({arguments[i], i + 1});
    // -q and -v may also come before the command.
    RenderOptions options;
    while (!words.empty() && isVerbosity(words[0].text)) {
        // Neither "-v" nor "--verbose" contains a q, so the letter tells the two apart.
        options.verbosity = words[0].text.find('q') != std::string::npos ? Verbosity::quiet : Verbosity::verbose;
        words.erase(words.begin());
    }
    Command command;
    command.options = options;
    if (words.empty()) {
        command.error = kUsage;
        command.status = 2;
        return command;
    }
    const std::string& name = words[0].text;
    const size_t count = words.size();
    // Each call moves `command` out and is returned at once, so it is used once per run.
    auto is = [&](CommandKind kind, const std::string& argument = "") {
        command.kind = kind;
        command.argument = argument;
        return std::move(command);
    };
    if (name == "--help" || name == "-h" || name == "help") return is(CommandKind::help);
    if (name == "--version" || name == "version") return is(CommandKind::version);
    if (name == "list" && count == 1) return is(CommandKind::list);
    if (name == "list" && count == 2 && words[1].text == "--markdown") return is(CommandKind::listMarkdown);
    if (name == "list" && count == 2 && words[1].text == "--cases") return is(CommandKind::listCases);
    if (name == "info" && count == 2) return is(CommandKind::info, words[1].text);
    // readRender starts from the verbosity set before "render"; a -q or -v after it overrides
    // that.
    if (name == "render") return readRender({words.begin() + 1, words.end()}, options);
    if (name == "demo" && count <= 2) return is(CommandKind::demo, count == 2 ? words[1].text : "out/demo");
    // A command given the wrong words: what it takes, and the usage.
    auto misused = [&](const std::string& message) {
        command.error = "fxhost: " + message + "\n" + kUsage;
        command.status = 2;
        return std::move(command);
    };
    // Reached only with two or more words: either words[1] is not a form, or it is one and a third
    // word follows. "list --cases x" gives "word 3: list takes one option…".
    if (name == "list") {
        const std::vector<std::string> forms = {"--markdown", "--cases"};
        if (std::find(forms.begin(), forms.end(), words[1].text) == forms.end())
            return misused(at(words[1]) + "list takes --markdown, --cases or nothing, not '" + words[1].text + "'" +
                           didYouMean(words[1].text, forms));
        return misused(at(words[2]) + "list takes one option, not also '" + words[2].text + "'");
    }
    if (name == "info" && count == 1) return misused("info needs OPERATOR");
    // Here count is at least 3, since info with one or two words was handled above.
    if (name == "info") return misused(at(words[2]) + "info takes one OPERATOR, not also '" + words[2].text + "'");
    // Only a demo with three or more words gets here, so words[2] exists.
    if (name == "demo") return misused(at(words[2]) + "demo takes one DIR, not also '" + words[2].text + "'");
    const std::vector<std::string> commands = {"list", "info", "render", "demo", "--version", "--help"};
    // Any other first word is refused, with the nearest command name suggested.
    return misused(at(words[0]) + "'" + name + "' is not a command" + didYouMean(name, commands));
}

} // namespace fxtools
