// The modules fxhost loads only when a command needs them (pictures, video
// and other containers), so that a plain render starts without their
// libraries.
#pragma once

#include <string>

namespace fxtools {

// The symbol `entry` of the module `fileName` in programHome()'s lib/,
// loaded once and kept for the process's life; null with a message naming
// `purpose` ("draw pictures") when it cannot be loaded.
void* helperModuleEntry(const char* fileName, const char* entry, const char* purpose, std::string& error);

} // namespace fxtools
