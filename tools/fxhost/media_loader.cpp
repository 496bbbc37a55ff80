// Video files and other containers through the media module (media_module.h),
// loaded the first time an input or output needs it.
#include "helper_module.h"
#include "media_module.h"
#include "sound_file.h"

namespace fxtools {

namespace {

// Loaded once (thread-safe: a static's first initialisation runs once).
const MediaCalls* mediaCalls(std::string& error) {
    // The single load attempt's outcome, shared by every later call: either the module's calls
    // table, or the message explaining why there is none.
    struct Loaded {
        const MediaCalls* calls = nullptr;
        std::string failure;
    };
    static const Loaded loaded = [] {
        Loaded l;
        const auto entry = reinterpret_cast<MediaEntry>(
            helperModuleEntry("fxmedia.so", kMediaEntryName, "read or write containers", l.failure));
        if (entry != nullptr) l.calls = entry();
        return l;
    }();
    // When loading failed, every call gets the same stored message, so a caller's error is filled
    // on each call and not only the first.
    if (loaded.calls == nullptr) error = loaded.failure;
    return loaded.calls;
}

} // namespace

std::unique_ptr<InputClip> openMedia(const std::string& path, const std::string& shownName, std::string& error) {
    const MediaCalls* calls = mediaCalls(error);
    return calls != nullptr ? calls->openMedia(path, shownName, error) : nullptr;
}

bool mediaContainerNamed(const std::string& path) {
    // The load message is thrown away here: a module that cannot be loaded makes this answer
    // false, the same answer as for a path no container name matches.
    std::string ignored;
    const MediaCalls* calls = mediaCalls(ignored);
    return calls != nullptr && calls->containerNamed(path);
}

std::optional<MediaOutput> mediaOutputFor(const std::string& path, const InputClip& input, std::string& error) {
    const MediaCalls* calls = mediaCalls(error);
    return calls != nullptr ? calls->outputFor(path, input, error) : std::nullopt;
}

std::unique_ptr<FrameWriter> openMediaWriter(const OutputFile& file, const InputClip& input, uint32_t sampleRate,
                                             std::string& error) {
    const MediaCalls* calls = mediaCalls(error);
    return calls != nullptr ? calls->openWriter(file, input, sampleRate, error) : nullptr;
}

} // namespace fxtools
