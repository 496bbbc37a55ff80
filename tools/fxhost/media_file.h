// Video files and any container through FFmpeg's libraries (libavformat,
// libavcodec, libswresample): the sound track of an input decoded once into
// a spool of 16-bit stereo frames, and an output whose video streams are
// copied packet for packet from the input while the rendered sound is
// encoded beside them, as the container suits. The media module holds them
// (media_input.cpp, media_output.cpp); media_loader.cpp loads it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "input_clip.h"
#include "output_file.h"
#include "tools/render/render.h"

namespace fxtools {

// Decodes the best sound track of `path` (any name FFmpeg opens, such as
// /dev/fd/N) to its end; null with a message when it has none or cannot be
// read (an empty message: this build reads no containers). `shownName` names
// the input in messages.
std::unique_ptr<InputClip> openMedia(const std::string& path, const std::string& shownName, std::string& error);

// Whether FFmpeg writes a container of this name (out.mp4, out.mkv, ...).
bool mediaContainerNamed(const std::string& path);

// What FFmpeg writes for an output name, decided before any work.
struct MediaOutput {
    std::string sound; // "16-bit PCM" or "AAC at 256 kb/s", for the message
    bool copiesVideo;  // the input's video streams go along
};

// The container an output name asks for and what it will hold for this
// input; nullopt with a message when FFmpeg writes no such container, or it
// cannot hold the input's video or any sound.
std::optional<MediaOutput> mediaOutputFor(const std::string& path, const InputClip& input, std::string& error);

// A writer of OUT into `file`'s descriptor: the input's video streams
// copied, the frames handed to it encoded as its sound track, all
// interleaved as they come; its commit completes the file, and the caller
// places it. Null with a message when the container cannot be written.
std::unique_ptr<FrameWriter> openMediaWriter(const OutputFile& file, const InputClip& input, uint32_t sampleRate,
                                             std::string& error);

} // namespace fxtools
