// Pictures are drawn by a module fxhost loads the first time it draws one:
// cairo, FFTW and fontconfig bring some twenty libraries with them, which a
// render without a picture then never loads.
#include "helper_module.h"
#include "picture.h"

namespace fxtools {

namespace {

using DrawPicture = bool (*)(const char* in, const char* out, const char* title, const char* picture, int format,
                             int scale, char* error, size_t errorBytes);

// Loaded the first time a picture is drawn (thread-safe: a static's first
// initialisation runs once).
DrawPicture pictureEntry(std::string& error) {
    struct Loaded {
        DrawPicture entry;
        std::string failure;
    };
    static const Loaded loaded = [] {
        Loaded l;
        l.entry = reinterpret_cast<DrawPicture>(
            helperModuleEntry("fxpicture.so", "fxWritePicture", "draw pictures", l.failure));
        return l;
    }();
    if (loaded.entry == nullptr) error = loaded.failure;
    return loaded.entry;
}

} // namespace

bool writePicture(const std::string& in, const std::string& out, const std::string& title, const std::string& picture,
                  PictureFormat format, FrequencyScale scale, std::string& error) {
    const DrawPicture draw = pictureEntry(error);
    if (draw == nullptr) return false;
    char message[1024] = "";
    if (draw(in.c_str(), out.c_str(), title.c_str(), picture.c_str(), static_cast<int>(format), static_cast<int>(scale),
             message, sizeof message))
        return true;
    error = message;
    return false;
}

} // namespace fxtools
