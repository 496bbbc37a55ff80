#include "sound_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fxtools {

namespace {

// Whether a line of libsndfile's log says the file holds less than its
// header promises: "data : 800000 (should be 49956)".
bool promisesMore(const std::string& line) {
    const auto at = line.find(" (should be ");
    const auto colon = at == std::string::npos ? at : line.rfind(':', at);
    if (colon == std::string::npos) return false;
    const unsigned long long said = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
    const unsigned long long holds = std::strtoull(line.c_str() + at + 12, nullptr, 10);
    return said > holds && said != 0xFFFFFFFFull;
}

} // namespace

SoundFileClip::Opened SoundFileClip::open(const std::string& path, const std::string& shownName, std::string& error) {
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) {
        error = "cannot read " + shownName + ": " + sf_strerror(nullptr);
        return Opened::no;
    }
    if (info_.channels < 1) {
        error = shownName + ": no channels";
        return Opened::no;
    }
    // A FLAC stream written without its total: its length comes from
    // reading it to the end.
    if (info_.frames == SF_COUNT_MAX) {
        error = "cannot read " + shownName + ": its length is unknown (written as a stream)";
        return Opened::no;
    }
    // libsndfile reads a truncated file as a shorter one, and says so only
    // in its log: a chunk whose size reaches past the file's end (a WAV's
    // "data", an AIFF's "SSND", a W64's "riff"). A size of 0xFFFFFFFF or 0 is no promise: it
    // marks a stream written without its length (FFmpeg on a pipe), which
    // libsndfile reads to the file's end.
    char log[8192] = {};
    sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; line != nullptr && *line != 0;) {
        const char* end = std::strchr(line, '\n');
        if (promisesMore(std::string(line, end ? end : line + std::strlen(line)))) {
            error = "cannot read " + shownName + ": truncated (the header promises more samples than the file holds)";
            return Opened::refused;
        }
        line = end ? end + 1 : nullptr;
    }
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    return Opened::yes;
}

int SoundFileClip::bitsPerSample() const {
    switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 16;
    }
}

SoundFileClip::~SoundFileClip() {
    if (file_ != nullptr) sf_close(file_);
}

bool SoundFileClip::read(uint64_t first, uint32_t count, StereoFrame* out) {
    // Hosts read on in order: serve them from a large block read ahead.
    if (first < cacheStart_ || first + count > cacheStart_ + cache_.size()) {
        const uint64_t available = sampleCount() > first ? sampleCount() - first : 0;
        const auto ahead = static_cast<uint32_t>(std::min<uint64_t>(std::max(count, kReadAhead), available));
        if (ahead < count) return false;
        cache_.resize(ahead);
        cacheStart_ = first;
        if (!readFrom(first, ahead, cache_.data())) {
            cache_.clear();
            return false;
        }
    }
    std::copy_n(cache_.begin() + static_cast<ptrdiff_t>(first - cacheStart_), count, out);
    return true;
}

bool SoundFileClip::readFrom(uint64_t first, uint32_t count, StereoFrame* out) {
    if (sf_seek(file_, static_cast<sf_count_t>(first), SEEK_SET) < 0) return false;
    const int channels = info_.channels;
    // 16-bit stereo is read straight into the frames.
    static_assert(sizeof(StereoFrame) == 2 * sizeof(short));
    if (!floating_ && channels == 2)
        return sf_readf_short(file_, reinterpret_cast<short*>(out), count) == static_cast<sf_count_t>(count);
    buffer_.resize(static_cast<size_t>(count) * channels);
    if (floating_) {
        floatBuffer_.resize(buffer_.size());
        if (sf_readf_double(file_, floatBuffer_.data(), count) != static_cast<sf_count_t>(count)) return false;
        for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = sampleFromUnit(floatBuffer_[i]);
    } else if (sf_readf_short(file_, buffer_.data(), count) != static_cast<sf_count_t>(count)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const short* frame = &buffer_[static_cast<size_t>(i) * channels];
        out[i] = StereoFrame{frame[0], channels > 1 ? frame[1] : frame[0]};
    }
    return true;
}

std::optional<int> outputFormatFor(const std::string& path, std::string& error) {
    struct Known {
        const char* extension;
        int format;
    };
    static constexpr Known kKnown[] = {
        {".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {".aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {".caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},   {".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Standard output, or a device or FIFO, takes WAV.
    if (path == "-" || (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)))
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string names;
    for (const Known& k : kKnown) {
        if (extension == k.extension) return k.format;
        names += std::string(names.empty() ? "" : " ") + k.extension;
    }
    error =
        path + ": unknown output format '" + extension + "' (known: " + names + ", or - for WAV on standard output)";
    return std::nullopt;
}

bool SoundFileWriter::open(const OutputFile& file, uint32_t sampleRate, int format, std::string& error) {
    path_ = file.path();
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = format;
    file_ = sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
        error = "cannot write " + path_ + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool SoundFileWriter::write(const StereoFrame* frames, uint64_t count) {
    pending_.insert(pending_.end(), frames, frames + count);
    return pending_.size() < kWriteBehind || flush();
}

bool SoundFileWriter::flush() {
    static_assert(sizeof(StereoFrame) == 2 * sizeof(short));
    const auto count = static_cast<sf_count_t>(pending_.size());
    const bool written = sf_writef_short(file_, reinterpret_cast<const short*>(pending_.data()), count) == count;
    pending_.clear();
    return written;
}

bool SoundFileWriter::commit(std::string& error) {
    const bool flushed = flush();
    const bool closed = sf_close(file_) == 0 && flushed;
    file_ = nullptr;
    if (!closed) error = "cannot write " + path_ + " (disk full?)";
    return closed;
}

SoundFileWriter::~SoundFileWriter() {
    if (file_ != nullptr) sf_close(file_);
}

bool writeWav(const std::string& path, uint32_t sampleRate, const std::vector<StereoFrame>& frames,
              std::string& error) {
    OutputFile file;
    SoundFileWriter writer;
    return file.open(path, error) && writer.open(file, sampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error) &&
           writer.write(frames.data(), frames.size()) && writer.commit(error) && file.place(error);
}

FrameSpool::FrameSpool(uint32_t sampleRate) : rate_(sampleRate) {
    std::string error;
    const int fd = unnamedTemporary(error);
    file_ = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (file_ == nullptr && fd >= 0) ::close(fd);
}
FrameSpool::~FrameSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FrameSpool::write(const StereoFrame* frames, uint64_t count) {
    if (file_ == nullptr || std::fwrite(frames, sizeof(StereoFrame), count, file_) != count) return false;
    count_ += count;
    return true;
}

bool FrameSpool::commit(std::string& error) {
    if (file_ != nullptr && std::fflush(file_) == 0) return true;
    error = "cannot keep a stage's output in a temporary file (disk full?)";
    return false;
}

bool FrameSpool::read(uint64_t first, uint32_t count, StereoFrame* out) {
    if (first + count > count_) return false;
    if (fseeko(file_, static_cast<off_t>(first * sizeof(StereoFrame)), SEEK_SET) != 0) return false;
    return std::fread(out, sizeof(StereoFrame), count, file_) == count;
}

} // namespace fxtools
