#include "input_clip.h"

#include <unistd.h>

#include <filesystem>

#include "media_file.h"
#include "output_file.h"
#include "sound_file.h"

namespace fxtools {

std::unique_ptr<InputClip> openInput(const std::string& path, std::string& error) {
    // Both libraries read standard input, and anything else that is not a
    // regular file (a FIFO), through the name of a descriptor they can open
    // and seek: the copy read to its end at once, so that neither library
    // takes bytes the other then misses.
    std::string name = path;
    std::shared_ptr<const int> descriptor;
    std::error_code ec;
    const auto status = path == "-" ? std::filesystem::file_status{} : std::filesystem::status(path, ec);
    if (path != "-" && !std::filesystem::exists(status)) {
        error = "cannot read " + path + ": no such file";
        return nullptr;
    }
    if (path == "-" || !std::filesystem::is_regular_file(status)) {
        const int fd = seekableInput(path, error);
        if (fd < 0) return nullptr;
        descriptor = std::shared_ptr<const int>(new int(fd), [](const int* d) {
            ::close(*d);
            delete d;
        });
        name = "/dev/fd/" + std::to_string(fd);
    }

    std::unique_ptr<InputClip> clip;
    auto sound = std::make_unique<SoundFileClip>();
    const SoundFileClip::Opened opened = sound->open(name, path, error);
    if (opened == SoundFileClip::Opened::refused) return nullptr; // truncated: no other reading is truer
    const bool read = opened == SoundFileClip::Opened::yes;
    if (read && sound->sampleCount() > 0) clip = std::move(sound);
    // Whatever libsndfile does not read, reads without a length, or reads
    // as empty (a WAV streamed with a data size of 0).
    if (!clip) {
        std::string mediaError;
        clip = openMedia(name, path, mediaError);
        if (!clip && !read && !mediaError.empty()) error = mediaError;
    }
    if (!clip && read) clip = std::move(sound); // no samples: the caller says so
    if (clip) {
        clip->openedAs = name;
        clip->descriptor = std::move(descriptor);
    }
    return clip;
}

} // namespace fxtools
