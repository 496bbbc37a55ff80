// What host programs know about the operator family beyond the modules
// themselves: where the modules are, a one-line description of each, and how
// long an operator's real output is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/driver/host.h"

namespace fxtools {

// The folder of operator modules: $FXHOST_OPERATOR_DIR, else ../operators
// beside the running program.
std::string operatorDirectory();
// Names of every module in that folder, sorted.
std::vector<std::string> builtOperators(const std::string& directory);
std::string modulePath(const std::string& directory, const std::string& name);
// One line describing an operator ("" for an unknown name).
std::string describeOperator(const std::string& name);

// How many frames of what the operator handed over are its output: the
// streaming operators hand over whole blocks, the last one padded with
// silence. Evaluated once the run has prepared (announced lengths are known).
// nullopt: every frame handed over.
std::optional<uint64_t> outputLength(const std::string& name, uint64_t inputSamples, const fxhost::Module& module,
                                     int64_t announcedFrames, uint32_t sampleRate, uint32_t fps);

} // namespace fxtools
