// A build without FFmpeg's libraries (the 32-bit build has no copies of
// them): inputs are what libsndfile reads, outputs what it writes.
#include "media_file.h"

namespace fxtools {

std::unique_ptr<InputClip> openMedia(const std::string&, const std::string&, std::string&) { return nullptr; }

bool mediaContainerNamed(const std::string&) { return false; }

std::optional<MediaOutput> mediaOutputFor(const std::string& path, const InputClip&, std::string& error) {
    error = path + ": this build writes sound files only (built without FFmpeg's libraries)";
    return std::nullopt;
}

std::unique_ptr<FrameWriter> openMediaWriter(const OutputFile& file, const InputClip& input, uint32_t,
                                             std::string& error) {
    mediaOutputFor(file.path(), input, error);
    return nullptr;
}

} // namespace fxtools
