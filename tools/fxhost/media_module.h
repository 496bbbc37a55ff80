// What the media module (fxmedia.so: media_input.cpp and media_output.cpp
// with FFmpeg's libraries) gives fxhost: fxhost loads it the first time an
// input is not a sound file libsndfile reads or an output is a container, so
// that a render of sound files never loads FFmpeg's libraries (with theirs,
// over a hundred: most of a short render's start-up).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media_file.h"

namespace fxtools {

struct MediaCalls {
    std::unique_ptr<InputClip> (*openMedia)(const std::string& path, const std::string& shownName, std::string& error);
    bool (*containerNamed)(const std::string& path);
    std::optional<MediaOutput> (*outputFor)(const std::string& path, const InputClip& input, std::string& error);
    // A writer into `file`'s descriptor (the host makes and places the
    // file, so that nothing of it outlives a failure or a signal), or null
    // with a message.
    std::unique_ptr<FrameWriter> (*openWriter)(const OutputFile& file, const InputClip& input, uint32_t sampleRate,
                                               std::string& error);
};

// The module's one export, by this name: its calls.
using MediaEntry = const MediaCalls* (*)();
inline constexpr const char* kMediaEntryName = "fxMediaCalls";

} // namespace fxtools
