#include "helper_module.h"

#include <dlfcn.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace fxtools {

void* helperModuleEntry(const char* fileName, const char* entry, const char* purpose, std::string& error) {
    std::error_code ignored;
    const fs::path self = fs::read_symlink("/proc/self/exe", ignored);
    const std::string path = (self.parent_path().parent_path() / "lib" / fileName).string();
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
