/*
 * Finds the symbol `entry` in a helper library under programHome()'s lib/ directory by opening it
 * with dlopen on each call. The handle is never closed, so the symbol stays usable. On failure,
 * `error` gets a message naming `purpose` and the result is null.
 */
#include "helper_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "tools/render/operator_catalog.h"

namespace fs = std::filesystem;

namespace fxtools {

void* helperModuleEntry(const char* fileName, const char* entry, const char* purpose, std::string& error) {
    const std::string path = (fs::path(programHome()) / "lib" / fileName).string();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = std::string("cannot ") + purpose + ": " + dlerror();
        return nullptr;
    }
    void* symbol = dlsym(module, entry);
    if (symbol == nullptr) error = std::string("cannot ") + purpose + ": " + path + " has no entry " + entry;
    return symbol;
}

} // namespace fxtools
