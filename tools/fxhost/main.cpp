// fxhost: the command-line host. Its command line, read by command_line.cpp,
// lists the operators, shows their controls, or hands a chain to a render
// (chain.cpp), a batch (batch.cpp) or the demo (demo.cpp).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "command_line.h"
#include "commands.h"
#include "control_values.h"
#include "frame/registry.h"
#include "output_file.h"
#include "stages.h"
#include "suggestion.h"
#include "tools/render/operator_catalog.h"

namespace fs = std::filesystem;
using namespace fxtools;

namespace fxtools {

// Prints the message to standard error with the program's prefix and returns 1, so a command can
// end with `return fail(...)` and exit with that status.
int fail(const std::string& message) {
    std::fprintf(stderr, "fxhost: %s\n", message.c_str());
    return 1;
}

// Each record goes on its own indented line under a message already printed: its level, line and
// path.
void printLogs(const std::vector<host::LogRecord>& logs) {
    for (const auto& r : logs)
        std::fprintf(stderr, "fxhost:   log record: level %d, line %d, %s\n", r.level, r.line, r.path.c_str());
}

} // namespace fxtools

namespace {

// The control's bounds as "min..max", both ends included, e.g. "0..100".
std::string rangeText(const host::Control& c) { return std::to_string(c.minimum) + ".." + std::to_string(c.maximum); }

// Lists the operators built in the operator directory, with one padded name and its description
// per line; finding none is a failure (status 1), not an empty list.
int list() {
    const std::string directory = operatorDirectory();
    const auto names = builtOperators(directory);
    if (names.empty()) return fail("no operators built in " + directory);
    for (const auto& name : names) std::printf("%-12s %s\n", name.c_str(), describeOperator(name).c_str());
    return 0;
}

// The README's operator table, from the declarations: by family, then name.
int listMarkdown() {
    // stable_sort groups the declarations by family and keeps the order declaredOperators() gives
    // within each family.
    auto declarations = declaredOperators();
    std::stable_sort(declarations.begin(), declarations.end(),
                     [](const auto* a, const auto* b) { return a->family < b->family; });
    std::printf("| operator | family | what it does | output length | plug-in ID |\n|---|---|---|---|---|\n");
    for (const OperatorDeclaration* d : declarations) {
        // Operators that bridgeable() rejects show a dash instead of a plug-in ID.
        const std::string plugin = bridgeable(*d) ? std::to_string(d->pluginId) : "—";
        std::printf("| `%s` | %s | %s | %s | %s |\n", d->name, familyName(d->family), d->summary,
                    outputLengthText(d->length), plugin.c_str());
    }
    return 0;
}

// What the render checks and the bench read from the declarations, one
// operator a line: name|non-default settings|peer effect.
int listCases() {
    // An operator without a bench peer gets an empty last field, so every line still has exactly
    // two separators.
    for (const OperatorDeclaration* d : declaredOperators())
        std::printf("%s|%s|%s\n", d->name, d->testSettings, d->benchPeer != nullptr ? d->benchPeer : "");
    return 0;
}

// "150ms": a shown text as one word for the command line.
std::string asOneWord(std::string text) {
    // Every space is removed, so "150 ms" becomes "150ms" and can be passed to --set without
    // quoting.
    std::erase(text, ' ');
    return text;
}

// Loads the operator named by `word` and prints each control: a slider with its range, unit,
// default and the text shown for it, or a choice with every option numbered.
int info(const std::string& word) {
    std::string error;
    auto module = loadNamed(word, error);
    if (!module) return fail(error);
    // The heading uses the loaded module's file stem, so it names the operator that was actually
    // found rather than the word as typed.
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
            // Only sliders that quantityOf() recognises get a second line, which shows the range
            // in real units and a --set example built from the default's shown text.
            if (const auto quantity = quantityOf(*module, c))
                std::printf("       or %s in %s: %s; e.g. --set %s=%s\n", quantity->what, quantity->units,
                            quantityRange(*module, c).c_str(), normalised(c.name).c_str(),
                            asOneWord(shownText(*module, c, c.defaultValue)).c_str());
        } else {
            // The default value indexes the choice list with at(), so a default outside it throws
            // instead of reading past the list.
            std::printf("  %d  %-16s choice %s, default %d (%s)\n", c.slot, c.name.c_str(), rangeText(c).c_str(),
                        c.defaultValue, c.choices.at(static_cast<size_t>(c.defaultValue)).c_str());
            for (size_t i = 0; i < c.choices.size(); ++i) std::printf("       %2zu  %s\n", i, c.choices[i].c_str());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Signal handling is set up before the command line is read, so that anything created later
    // can be removed if the process is interrupted.
    cleanUpOnSignals();
    Command command = readCommandLine({argv + 1, argv + argc});
    // Notes from reading the command line are printed unless -q was given, even when the command
    // is then refused.
    if (command.options.verbosity != Verbosity::quiet)
        for (const auto& note : command.notes) std::fprintf(stderr, "fxhost: %s\n", note.c_str());
    if (command.refused()) {
        // The refusal text is printed as it stands, without the "fxhost: " prefix or an added
        // newline, and the exit status is the one the parser chose.
        std::fputs(command.error.c_str(), stderr);
        return command.status;
    }
    switch (command.kind) {
    case CommandKind::help: std::fputs(kUsage, stdout); return 0;
    case CommandKind::version: std::printf("fxhost %s\n", FX_VERSION); return 0;
    case CommandKind::list: return list();
    case CommandKind::listMarkdown: return listMarkdown();
    case CommandKind::listCases: return listCases();
    case CommandKind::info: return info(command.argument);
    case CommandKind::demo: return demo(command.argument);
    // The first and second paths from the command line are handed to the render in that order.
    case CommandKind::render: return renderChain(command.stages, command.paths[0], command.paths[1], command.options);
    case CommandKind::batch: {
        const std::vector<std::string> selected = batchSelection(command.paths, command.options);
        if (selected.empty()) return 0; // another shard's, or rendered before
        return renderBatch(selected, command.chainArguments, command.options);
    }
    }
    // Reached only when `kind` matches no case in the switch; it exits with status 2.
    return 2;
}
