// Pictures are drawn by a module fxhost loads the first time it draws one:
// cairo, FFTW and fontconfig bring some twenty libraries with them, which a
// render without a picture then never loads.
#include <dlfcn.h>

#include <filesystem>

#include "picture.h"

namespace fs = std::filesystem;

namespace fxtools {

namespace {

using DrawPicture = bool (*)(const char* in, const char* out, const char* title, const char* picture, int scale,
                             char* error, size_t errorBytes);

// The module beside fxhost's own directory (lib/ next to bin/), loaded once
// and kept for the process's life.
DrawPicture pictureEntry(std::string& error) {
    static DrawPicture entry = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::error_code ignored;
        const fs::path self = fs::read_symlink("/proc/self/exe", ignored);
        const std::string path = (self.parent_path().parent_path() / "lib" / "fxpicture.so").string();
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); module == nullptr) {
            failure = std::string("cannot draw pictures: ") + dlerror();
        } else if (entry = reinterpret_cast<DrawPicture>(dlsym(module, "fxWritePicture")); entry == nullptr) {
            failure = "cannot draw pictures: " + path + " has no picture entry";
        }
    }
    if (entry == nullptr) error = failure;
    return entry;
}

} // namespace

bool writePicture(const std::string& in, const std::string& out, const std::string& title, const std::string& picture,
                  FrequencyScale scale, std::string& error) {
    const DrawPicture draw = pictureEntry(error);
    if (draw == nullptr) return false;
    char message[1024] = "";
    if (draw(in.c_str(), out.c_str(), title.c_str(), picture.c_str(), static_cast<int>(scale), message, sizeof message))
        return true;
    error = message;
    return false;
}

} // namespace fxtools
