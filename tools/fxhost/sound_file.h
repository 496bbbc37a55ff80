// Sound files through libsndfile: a clip source that reads blocks on demand
// (from a file or standard input), a writer whose format follows the output's
// name and that only appears at its path on success (or on standard output),
// and a spool of frames between two stages of a chain.
#pragma once

#include <sndfile.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "input_clip.h"
#include "output_file.h"
#include "tools/render/render.h"

namespace fxtools {

class SoundFileClip : public InputClip {
public:
    enum class Opened {
        yes,
        no,      // not a file libsndfile reads, or one whose length it does not know
        refused, // truncated: the header promises more samples than the file holds
    };
    // Opens `path` (`shownName` in messages); a message in `error` unless yes.
    Opened open(const std::string& path, const std::string& shownName, std::string& error);
    ~SoundFileClip() override;
    uint32_t sampleRate() const override { return static_cast<uint32_t>(info_.samplerate); }
    uint64_t sampleCount() const override { return static_cast<uint64_t>(info_.frames); }
    int channels() const override { return info_.channels; }
    int bitsPerSample() const override;
    const char* library() const override { return "libsndfile"; }
    std::string readFailure() const override { return failure_; }
    // Mono feeds both channels; of more than two, the first two are used.
    // Floating-point data goes through sampleFromUnit.
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override;

private:
    static constexpr uint32_t kReadAhead = 65536; // frames
    bool readFrom(uint64_t first, uint32_t count, StereoFrame* out);

    SNDFILE* file_ = nullptr;
    std::vector<StereoFrame> cache_;
    uint64_t cacheStart_ = 0;
    SF_INFO info_{};
    bool floating_ = false;
    std::vector<short> buffer_;
    std::vector<double> floatBuffer_;
    std::string failure_;
};

// The libsndfile format for an output path, from its extension: .wav .flac
// .aiff .aif .caf .w64 (16-bit PCM) and .ogg (Vorbis); "-" is WAV on standard
// output. nullopt, with a message, for any other name.
std::optional<int> outputFormatFor(const std::string& path, std::string& error);

// The frames of 16-bit stereo a WAV or AIFF file holds at most: its sizes
// are 32-bit byte counts.
inline constexpr uint64_t kRiffMostFrames = (0xFFFFFFFFull - 64) / 4;

// Why `frames` frames do not fit a file of this format, naming the formats
// that hold them; empty when they fit.
std::string formatTooSmall(int format, uint64_t frames);

class SoundFileWriter : public FrameWriter {
public:
    // Writes a sound file into `file`'s descriptor; commit completes it,
    // and the caller places it (OutputFile::place) when all is done.
    bool open(const OutputFile& file, uint32_t sampleRate, int format, std::string& error);
    // A WAV longer than its sizes can count is written as RF64 (as WAV
    // again should it end shorter); an AIFF that long fails.
    void announce(uint64_t frames) override;
    bool write(const StereoFrame* frames, uint64_t count) override;
    bool commit(std::string& error) override;
    std::string writeFailure() const override { return failure_; }
    ~SoundFileWriter() override;

private:
    // Frames are handed to the file in large writes, not one per video frame.
    static constexpr size_t kWriteBehind = 16384;
    bool openAs(int format);
    bool flush();

    SNDFILE* file_ = nullptr;
    int fd_ = -1, format_ = 0;
    uint32_t rate_ = 0;
    uint64_t written_ = 0;
    std::vector<StereoFrame> pending_;
    std::string path_, failure_;
};

// Writes `frames` to `path` as 16-bit WAV: whole, or not at all.
bool writeWav(const std::string& path, uint32_t sampleRate, const std::vector<StereoFrame>& frames, std::string& error);

// Frames in an unnamed temporary file ($TMPDIR): what one stage of a chain hands over,
// read back as the next stage's clip. Gone when destroyed, whatever happens.
class FrameSpool : public FrameWriter, public host::ClipSource {
public:
    explicit FrameSpool(uint32_t sampleRate);
    ~FrameSpool() override;
    bool write(const StereoFrame* frames, uint64_t count) override;
    bool commit(std::string& error) override;
    uint32_t sampleRate() const override { return rate_; }
    uint64_t sampleCount() const override { return count_; }
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override;

private:
    FILE* file_;
    uint32_t rate_;
    uint64_t count_ = 0;
};

} // namespace fxtools
