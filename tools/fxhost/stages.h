// A chain's stages as fxhost and the Python module build and run them:
// operators found by name (with a suggestion for a mistyped one), settings
// read as CONTROL=VALUE, and every stage run at once, each in a thread of
// its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/driver/host.h"
#include "tools/render/render.h"

namespace fxtools {

// One operator of a chain: its own control values (the module's records are
// shared by every stage that loads it, and written just before the stage
// prepares), and its settings as the user gave them.
struct Stage {
    std::string name;
    std::unique_ptr<host::Module> module;
    ControlValues values{}; // by slot, from the defaults and --set
    std::string settings;   // "mix=60 feedback=40", for titles
};

// The built operator whose name is `word`, in any letter case.
std::optional<std::string> operatorNamed(const std::vector<std::string>& known, const std::string& word);

// "unknown operator 'tapine' after + (did you mean 'tapline'?)", or the
// known names when none is near.
std::string unknownOperator(const std::vector<std::string>& known, const std::string& word,
                            const std::string& where = "");

// The built operator named `word` (any letter case), loaded; null with a
// message when there is none.
std::unique_ptr<host::Module> loadNamed(const std::string& word, std::string& error);

// Applies CONTROL=VALUE to a stage's values, refusing what is out of range;
// `stageName` says which stage ("Hall", "Hall (stage 2)"). `note` is set
// when a quantity fell between two steps.
bool applySetting(Stage& stage, const std::string& stageName, const std::string& setting, std::string& error,
                  std::string& note);

// Why a clip cannot be rendered ("" when it can); `name` names it.
std::string clipProblem(const std::string& name, const host::ClipSource& clip);

// Told each stage's progress in video frames: stage (from 0), done, total.
using StageProgress = std::function<void(size_t stage, uint32_t done, uint32_t total)>;

// Runs every stage at once, each in a thread of its own, stage k reading
// what stage k - 1 hands over through a bounded queue (or, for a stage that
// reads its whole input first, a temporary file). The outcomes by stage; a
// stage after a failed one has not run (ok false, no error). `out` names the
// output in messages.
std::vector<RenderOutcome> runStages(const std::vector<Stage>& stages, host::ClipSource& input, FrameWriter& output,
                                     uint16_t fps, uint32_t blockFrames, const std::string& out,
                                     const StageProgress& progress = {});

} // namespace fxtools
