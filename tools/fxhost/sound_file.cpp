#include "sound_file.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fxtools {

bool SoundFileClip::open(const std::string& path, std::string& error) {
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info_.channels < 1) {
        error = path + ": no channels";
        return false;
    }
    // libsndfile reads a truncated file as a shorter one and notes in its log
    // that the data chunk "should be" smaller than its header says.
    char log[4096] = {};
    sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; line != nullptr && *line != 0;) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end ? end : line + std::strlen(line));
        if (text.starts_with("data") && text.find("should be") != std::string::npos) {
            error = "cannot read " + path + ": truncated (the header promises more samples than the file holds)";
            return false;
        }
        line = end ? end + 1 : nullptr;
    }
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    return true;
}

SoundFileClip::~SoundFileClip() {
    if (file_ != nullptr) sf_close(file_);
}

bool SoundFileClip::read(uint64_t first, uint32_t count, StereoFrame* out) {
    if (sf_seek(file_, static_cast<sf_count_t>(first), SEEK_SET) < 0) return false;
    const int channels = info_.channels;
    buffer_.resize(static_cast<size_t>(count) * channels);
    if (floating_) {
        floatBuffer_.resize(buffer_.size());
        if (sf_readf_double(file_, floatBuffer_.data(), count) != static_cast<sf_count_t>(count)) return false;
        for (size_t i = 0; i < buffer_.size(); ++i) {
            const double scaled = std::nearbyint(floatBuffer_[i] * 32768.0);
            buffer_[i] = scaled >= 32767.0 ? 32767 : scaled <= -32768.0 ? -32768 : static_cast<short>(scaled);
        }
    } else if (sf_readf_short(file_, buffer_.data(), count) != static_cast<sf_count_t>(count)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const short* frame = &buffer_[static_cast<size_t>(i) * channels];
        out[i] = StereoFrame{frame[0], channels > 1 ? frame[1] : frame[0]};
    }
    return true;
}

namespace {

// The temporary file being written, for the signal handler to remove.
char pendingTemporary[4096] = {};

extern "C" void removeTemporaryAndExit(int signalNumber) {
    if (pendingTemporary[0] != 0) unlink(pendingTemporary);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void watchTemporary(const std::string& temporary) {
    std::snprintf(pendingTemporary, sizeof pendingTemporary, "%s", temporary.c_str());
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, removeTemporaryAndExit);
}

void forgetTemporary() { pendingTemporary[0] = 0; }

} // namespace

bool WavWriter::open(const std::string& path, uint32_t sampleRate, std::string& error) {
    path_ = path;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const bool direct = !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    temporary_ = direct ? "" : path + ".partial-" + std::to_string(getpid());
    const std::string& target = direct ? path : temporary_;
    if (!direct) watchTemporary(temporary_);
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(target.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool WavWriter::write(const StereoFrame* frames, uint64_t count) {
    static_assert(sizeof(StereoFrame) == 2 * sizeof(short));
    return sf_writef_short(file_, reinterpret_cast<const short*>(frames), static_cast<sf_count_t>(count)) ==
           static_cast<sf_count_t>(count);
}

bool WavWriter::commit(std::string& error) {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (temporary_.empty()) {
        if (closed != 0) error = "cannot write " + path_;
        return closed == 0;
    }
    const bool renamed = closed == 0 && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!renamed) {
        error = "cannot write " + path_;
        std::remove(temporary_.c_str());
    }
    forgetTemporary();
    temporary_.clear();
    return renamed;
}

WavWriter::~WavWriter() {
    if (file_ != nullptr) sf_close(file_);
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        forgetTemporary();
    }
}

} // namespace fxtools
