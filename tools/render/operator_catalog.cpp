/*
 * Finds operator modules on disk and answers questions about them from their declarations.
 * programHome goes to the parent of the running executable's folder, found through /proc/self/exe,
 * unless setProgramHome has stored an override in a function-local static. operatorDirectory
 * builds on programHome unless the environment names a folder. outputLength looks up an operator's
 * declaration and turns its kind of length into an extent, working from the clip length the
 * streaming operators take.
 */
#include "operator_catalog.h"

#include "frame/loops.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace fxtools {

#if defined(_WIN32)
constexpr const char* kModuleExtension = ".dll";
#else
constexpr const char* kModuleExtension = ".so";
#endif

namespace {

// A function-local static, so the override exists before its first use; an empty string means no
// override is set.
std::string& homeSet() {
    static std::string folder;
    return folder;
}

} // namespace

std::string programHome() {
    if (!homeSet().empty()) return homeSet();
    std::error_code error;
    // If the link cannot be read, the error code is set and self stays empty, so the result is an
    // empty string.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return self.parent_path().parent_path().string();
}

void setProgramHome(const std::string& folder) { homeSet() = folder; }

std::string operatorDirectory() {
    if (const char* dir = std::getenv("FXHOST_OPERATOR_DIR"); dir != nullptr && *dir != 0) return dir;
    return (fs::path(programHome()) / "operators").string();
}

std::vector<std::string> builtOperators(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable directory sets error and yields an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(directory, error))
        if (entry.path().extension() == kModuleExtension) names.push_back(entry.path().stem().string());
    // Sorted so the listing does not depend on the order the directory returns.
    std::sort(names.begin(), names.end());
    return names;
}

std::string modulePath(const std::string& directory, const std::string& name) {
    return (fs::path(directory) / (name + kModuleExtension)).string();
}

std::string describeOperator(const std::string& name) {
    const OperatorDeclaration* declaration = findDeclaration(name);
    return declaration != nullptr ? declaration->summary : "";
}

std::optional<OutputExtent> outputLength(const std::string& name, uint64_t inputSamples, const ControlValues& controls,
                                         int64_t announcedFrames, uint32_t sampleRate, uint32_t fps) {
    const OperatorDeclaration* declaration = findDeclaration(name);
    if (declaration == nullptr) return std::nullopt;
    // The streaming operators take input up to the clip length they compute.
    const uint32_t clip = clipSamples(host::videoFrameCount(inputSamples, sampleRate, fps), fps, sampleRate);
    const uint64_t taken = std::min<uint64_t>(inputSamples, clip);
    switch (declaration->length) {
    case OutputLength::input: return OutputExtent{inputSamples, false};
    case OutputLength::clipTaken: return OutputExtent{taken, false};
    case OutputLength::announced:
        // A negative value means nothing was announced, so no length is known and every frame is
        // kept.
        if (announcedFrames < 0) return std::nullopt;
        // Announced video frames become samples, multiplied before dividing; for example, 100
        // frames at 44100 Hz and 25 fps give 100 * 44100 / 25 = 176400.
        return OutputExtent{static_cast<uint64_t>(announcedFrames) * sampleRate / fps, true};
    case OutputLength::readPositions: {
        if (declaration->countOutput == nullptr) return std::nullopt;
        const int64_t length = declaration->countOutput(controls, sampleRate, clip, taken);
        if (length < 0) return std::nullopt;
        return OutputExtent{static_cast<uint64_t>(length), false};
    }
    }
    // Reached only for a kind of length outside the cases above.
    return std::nullopt;
}

} // namespace fxtools
