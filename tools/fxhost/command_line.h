// fxhost's command line read into the command it asks for, before any work.
// Every mistake a user can make on it is a value here (the text fxhost shows
// and its exit status), so that the reading is checked without running
// fxhost.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "stages.h"

namespace fxtools {

// What `fxhost --help` shows.
extern const char* const kUsage;

enum class CommandKind { help, version, list, listMarkdown, listCases, info, render, batch, demo };

struct Command {
    CommandKind kind = CommandKind::help;
    std::string argument; // info: the operator as typed; demo: the folder
    // render and batch: the chain, each stage's module loaded and its
    // settings applied; render's IN and OUT, or a batch's inputs; what a
    // batch hands each of its processes after IN and OUT.
    std::vector<Stage> stages;
    std::vector<std::string> paths;
    std::vector<std::string> chainArguments;
    RenderOptions options;
    // Settings that fell between two steps, said on stderr (unless quiet)
    // before the work or the error.
    std::vector<std::string> notes;
    // A command line fxhost refuses: all it writes on stderr, and its exit
    // status (non-zero).
    std::string error;
    int status = 0;

    bool refused() const { return status != 0; }
};

// Reads fxhost's arguments (argv[1] on); render's operators are looked up
// in the operators' folder and loaded there, to check their settings.
Command readCommandLine(const std::vector<std::string>& arguments);

} // namespace fxtools
