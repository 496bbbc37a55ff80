#include "input_clip.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "media_file.h"
#include "sound_file.h"

namespace fxtools {

namespace {

// Standard input that cannot seek, copied to an unnamed temporary file.
std::shared_ptr<FILE> copyStandardInput(std::string& error) {
    std::shared_ptr<FILE> copy(std::tmpfile(), [](FILE* f) {
        if (f != nullptr) std::fclose(f);
    });
    if (!copy) {
        error = "cannot copy standard input: " + std::string(std::strerror(errno));
        return nullptr;
    }
    char chunk[65536];
    for (ssize_t n; (n = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0;)
        if (std::fwrite(chunk, 1, static_cast<size_t>(n), copy.get()) != static_cast<size_t>(n)) {
            error = "cannot copy standard input (disk full?)";
            return nullptr;
        }
    if (std::fflush(copy.get()) != 0) {
        error = "cannot copy standard input (disk full?)";
        return nullptr;
    }
    return copy;
}

} // namespace

std::unique_ptr<InputClip> openInput(const std::string& path, std::string& error) {
    // Both libraries read standard input through a name of the descriptor
    // they can open and seek.
    std::string name = path;
    std::shared_ptr<FILE> copy;
    if (path == "-") {
        if (lseek(STDIN_FILENO, 0, SEEK_CUR) < 0 && !(copy = copyStandardInput(error))) return nullptr;
        name = "/dev/fd/" + std::to_string(copy ? fileno(copy.get()) : STDIN_FILENO);
    } else if (std::error_code ec; !std::filesystem::exists(path, ec)) {
        error = "cannot read " + path + ": no such file";
        return nullptr;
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
    if (clip) clip->standardInputCopy = std::move(copy);
    return clip;
}

} // namespace fxtools
