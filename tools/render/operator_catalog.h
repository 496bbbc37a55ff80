// What host programs know about the operator family beyond the modules
// themselves: where the modules are, a one-line description of each, and how
// long an operator's real output is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/registry.h"
#include "host/driver/host.h"

namespace fxtools {

// The folder whose bin/, lib/ and operators/ hold the program, the host's
// libraries and helper modules, and the operator modules: the running
// program's folder's parent, unless a host loaded into another program (the
// Python module) has set it.
std::string programHome();
void setProgramHome(const std::string& folder);
// The folder of operator modules: $FXHOST_OPERATOR_DIR, else operators/ in
// programHome().
std::string operatorDirectory();
// Names of every module in that folder, sorted.
std::vector<std::string> builtOperators(const std::string& directory);
std::string modulePath(const std::string& directory, const std::string& name);
// One line describing an operator ("" for an unknown name).
std::string describeOperator(const std::string& name);

// How many frames the output holds. The streaming operators hand over whole
// blocks, the last one padded with silence, so what they hand over is cut to
// this length; an operator that announces its length has a clip of exactly
// that length, so what it hands over is also padded with silence up to it.
struct OutputExtent {
    uint64_t frames;
    bool padded; // silence fills up to `frames` when less was handed over
};

// Evaluated once the run has prepared (announced lengths are known), with
// the control values it ran with.
// nullopt: every frame handed over.
std::optional<OutputExtent> outputLength(const std::string& name, uint64_t inputSamples, const ControlValues& controls,
                                         int64_t announcedFrames, uint32_t sampleRate, uint32_t fps);

} // namespace fxtools
