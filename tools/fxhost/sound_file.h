// Sound files through libsndfile: a clip source that reads blocks on demand,
// and a 16-bit stereo WAV writer that only appears at its path on success.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "host/bridge.h"
#include "render.h"

namespace fxtools {

class SoundFileClip : public fxhost::ClipSource {
public:
    // Opens `path`; on failure returns false with a message in `error`.
    bool open(const std::string& path, std::string& error);
    ~SoundFileClip() override;
    uint32_t sampleRate() const override { return static_cast<uint32_t>(info_.samplerate); }
    uint64_t sampleCount() const override { return static_cast<uint64_t>(info_.frames); }
    int channels() const { return info_.channels; }
    // Mono feeds both channels; of more than two, the first two are used.
    // Floating-point data is scaled by 32768 (a float file made from 16-bit
    // samples reads back as those samples), rounded and saturated.
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override;

private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    bool floating_ = false;
    std::vector<short> buffer_;
    std::vector<double> floatBuffer_;
};

class WavWriter : public FrameWriter {
public:
    // Writes into a temporary file beside `path`, renamed into place on
    // commit; a path that exists and is not a regular file (a device, a FIFO)
    // is written directly. A signal during the write removes the temporary.
    bool open(const std::string& path, uint32_t sampleRate, std::string& error);
    bool write(const StereoFrame* frames, uint64_t count) override;
    // Renames the temporary file into place; false (and no file) on error.
    bool commit(std::string& error) override;
    ~WavWriter() override; // without commit: removes the temporary file

private:
    SNDFILE* file_ = nullptr;
    std::string path_, temporary_;
};

} // namespace fxtools
