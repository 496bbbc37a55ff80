/*
 * Builds a chain's stages and runs them: built operators are found by name in any letter case,
 * CONTROL=VALUE settings become a stage's control steps, and a clip is checked before it is
 * rendered. `runStages` puts one `StagePipe` between each pair of neighbouring stages, runs every
 * stage but the last on a thread of its own and the last on the calling thread, then joins them.
 * Each stage reads the pipe before it (or the input) and writes the pipe after it (or the output).
 * A failed stage abandons its outgoing pipe, so the stage after it never renders, and each stage
 * closes its incoming pipe when done so the stage before it is not kept waiting.
 */
#include "stages.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "control_values.h"
#include "frame/registry.h"
#include "stage_pipe.h"
#include "suggestion.h"
#include "tools/render/operator_catalog.h"

namespace fxtools {

// The sizes are compared first, so the three-iterator `std::equal` never reads past `word`; the
// first match in `known` wins, and the known spelling is returned rather than the typed one.
std::optional<std::string> operatorNamed(const std::vector<std::string>& known, const std::string& word) {
    for (const auto& name : known)
        if (name.size() == word.size() &&
            std::equal(name.begin(), name.end(), word.begin(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
            return name;
    return std::nullopt;
}

// `where` goes right after the quoted word; the full list of known names is given only when
// `didYouMean` finds nothing near.
std::string unknownOperator(const std::vector<std::string>& known, const std::string& word, const std::string& where) {
    const std::string suggestion = didYouMean(word, known);
    return "unknown operator '" + word + "'" + where +
           (suggestion.empty() ? " (known: " + joined(known) + ")" : suggestion);
}

std::unique_ptr<host::Module> loadNamed(const std::string& word, std::string& error) {
    const std::string directory = operatorDirectory();
    const auto known = builtOperators(directory);
    // No built operators at all gets its own message rather than an "unknown operator" with an
    // empty list.
    if (known.empty()) {
        error = "no operators built in " + directory;
        return nullptr;
    }
    const auto name = operatorNamed(known, word);
    if (!name) {
        error = unknownOperator(known, word);
        return nullptr;
    }
    // The path is built from the known spelling, not from the typed word.
    return host::Module::load(modulePath(directory, *name), error);
}

bool applySetting(Stage& stage, const std::string& stageName, const std::string& setting, std::string& error,
                  std::string& note) {
    const host::Module& module = *stage.module;
    // The split is at the first '=', so a value may itself hold '='.
    const auto equals = setting.find('=');
    if (equals == std::string::npos) {
        error = "--set takes CONTROL=VALUE, not '" + setting + "'";
        return false;
    }
    const std::string key = setting.substr(0, equals), valueText = setting.substr(equals + 1);
    const host::Control* control = nullptr;
    std::vector<std::string> names;
    // A key matches a control either by its slot number as decimal text ("3") or by its normalised
    // name. The loop goes on after a match, so when several controls match, the last one wins;
    // every label is collected for the error message.
    for (const auto& c : module.controls()) {
        names.push_back(controlLabel(c));
        if (std::to_string(c.slot) == key || normalised(c.name) == normalised(key)) control = &c;
    }
    if (control == nullptr) {
        error = stageName + ": unknown control '" + key + "'" + didYouMean(key, names) +
                " (controls: " + (names.empty() ? "none" : joined(names)) + ")";
        return false;
    }
    const ControlValue value = readControlValue(module, *control, valueText, controlLabel(*control));
    if (!value.step) {
        error = stageName + ": " + value.error;
        return false;
    }
    // `note` is only overwritten when this value carries one.
    if (!value.note.empty()) note = stageName + ": " + value.note;
    // Slots count from 1, so slot 1 is `values[0]`.
    stage.values[static_cast<size_t>(control->slot - 1)] = *value.step;
    return true;
}

std::string clipProblem(const std::string& name, const host::ClipSource& clip) {
    if (clip.sampleRate() > 65535)
        return name + ": sample rate " + std::to_string(clip.sampleRate()) +
               " Hz is above the 65535 Hz the host format can hold";
    // The rate is checked before the length; "" means the clip can be rendered.
    if (clip.sampleCount() == 0) return name + ": no samples";
    return "";
}

namespace {

// Whether a stage's operator reads its whole input before its output starts.
bool readsWholeClip(const Stage& stage) {
    const OperatorDeclaration* d = findDeclaration(stage.name);
    // An operator with no declaration counts as one that streams its input.
    return d != nullptr && (d->flags & OPE_FLAGS_READS_WHOLE_CLIP) != 0;
}

} // namespace

std::vector<RenderOutcome> runStages(const std::vector<Stage>& stages, host::ClipSource& input, FrameWriter& output,
                                     uint16_t fps, uint32_t blockFrames, const std::string& out,
                                     const StageProgress& progress) {
    const size_t n = stages.size();
    std::vector<std::unique_ptr<StagePipe>> pipes;
    // Pipe k - 1 sits between stages k - 1 and k; whether it spools to a file is decided by its
    // reader, stage k. A single stage needs no pipe.
    for (size_t k = 1; k < n; ++k)
        pipes.push_back(std::make_unique<StagePipe>(input.sampleRate(), readsWholeClip(stages[k])));
    std::vector<RenderOutcome> outcomes(n);
    auto runStage = [&](size_t k) {
        StagePipe* from = k > 0 ? pipes[k - 1].get() : nullptr;
        StagePipe* to = k + 1 < n ? pipes[k].get() : nullptr;
        // The first stage always renders; a later one only when the stage before it announced a
        // length, otherwise its outcome stays default-constructed.
        if (from == nullptr || from->waitForLength()) {
            RenderRequest request;
            request.operatorName = stages[k].name;
            request.module = stages[k].module.get();
            request.controls = stages[k].values;
            request.source = from != nullptr ? static_cast<host::ClipSource*>(from) : &input;
            request.writer = to != nullptr ? static_cast<FrameWriter*>(to) : &output;
            request.outputPath = out;
            request.framesPerSecond = fps;
            request.blockFrames = blockFrames;
            if (progress)
                request.progress = [&progress, k](uint32_t done, uint32_t total) { progress(k, done, total); };
            outcomes[k] = render(request);
        }
        // A stage that failed or never ran abandons its outgoing pipe, so the failure passes down
        // the whole chain.
        if (to != nullptr && !outcomes[k].ok) to->abandon();
        if (from != nullptr) from->close(); // what the stage before still hands over is dropped
    };
    std::vector<std::thread> threads;
    // Stages 0 to n - 2 get threads; stage n - 1 runs here, and the join below keeps the captured
    // locals alive until every thread ends.
    for (size_t k = 0; k + 1 < n; ++k) threads.emplace_back(runStage, k);
    runStage(n - 1);
    for (std::thread& t : threads) t.join();
    return outcomes;
}

} // namespace fxtools
