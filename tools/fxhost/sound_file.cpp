/*
 * Wraps libsndfile for reading and writing sound. SoundFileClip::open screens an input before
 * accepting it: MP3 by its first bytes, unknown stream lengths, truncation that libsndfile reports
 * only in its log, and container damage. After that, read serves frames from a read-ahead cache
 * that readFrom fills, converting any channel count and sample type to 16-bit stereo.
 * SoundFileWriter gathers frames and writes them in large blocks; it turns a long WAV into RF64
 * when announce precedes any write, stops a 32-bit-sized format at kRiffMostFrames, and finishes
 * the file in commit. FrameSpool keeps frames in an unnamed temporary file and reads them back at
 * any position.
 */
#include "sound_file.h"

#include "file_structure.h"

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
    // For "data : 800000 (should be 49956)", colon is the one before " 800000". said parses as
    // 800000, and holds parses from at + 12 (the length of " (should be ") as 49956, so the answer
    // is true.
    const auto at = line.find(" (should be ");
    // rfind from `at` takes the last colon before the parenthesis; a line without the marker
    // leaves both at npos.
    const auto colon = at == std::string::npos ? at : line.rfind(':', at);
    if (colon == std::string::npos) return false;
    const unsigned long long said = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
    const unsigned long long holds = std::strtoull(line.c_str() + at + 12, nullptr, 10);
    // 0xFFFFFFFF as the stated size is the streamed marker, so it never counts as a promise.
    return said > holds && said != 0xFFFFFFFFull;
}

// Whether a file begins as MP3 does: an ID3 tag or an MPEG frame's sync.
bool looksLikeMp3(const std::string& path) {
    unsigned char start[3] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const bool read = file != nullptr && std::fread(start, 1, sizeof start, file) == sizeof start;
    if (file != nullptr) std::fclose(file);
    // An ID3 tag, or an MPEG sync (0xFF, then a byte with its top three bits set); a file shorter
    // than three bytes never matches.
    return read && (std::memcmp(start, "ID3", 3) == 0 || (start[0] == 0xFF && (start[1] & 0xE0) == 0xE0));
}

} // namespace

SoundFileClip::Opened SoundFileClip::open(const std::string& path, const std::string& shownName, std::string& error) {
    // MP3 is left to FFmpeg: libsndfile's decoder prints its complaints on
    // the terminal and reads on past damage.
    if (looksLikeMp3(path)) {
        error = "cannot read " + shownName + ": MP3 is read by FFmpeg";
        return Opened::no;
    }
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) {
        // With a null handle, sf_strerror reports why the last sf_open failed.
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
    unsigned long long length = 0;
    bool streamed = false;
    // Walks the log line by line; the last line need not end in a newline.
    for (const char* line = log; line != nullptr && *line != 0;) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end ? end : line + std::strlen(line));
        if (promisesMore(text)) {
            error = "cannot read " + shownName + ": truncated (the header promises more samples than the file holds)";
            return Opened::refused;
        }
        // The number after "Length : " is kept for the 4 GiB test below.
        if (text.starts_with("Length : ")) length = std::strtoull(text.c_str() + 9, nullptr, 10);
        // A data chunk of 4294967295 bytes marks a WAV written without its sizes.
        streamed = streamed || text.starts_with("data : 4294967295");
        line = end ? end + 1 : nullptr;
    }
    // A WAV streamed without its sizes is read by libsndfile only as far as
    // they could count, 4 GiB: a longer one is left to FFmpeg, which reads
    // it to its end.
    if (streamed && length > 0xFFFFFFFFull) {
        error = "cannot read " + shownName + ": a WAV of unstated length over 4 GiB";
        return Opened::no;
    }
    // The formats whose cut or damaged files libsndfile reads as shorter ones.
    const int major = info_.format & SF_FORMAT_TYPEMASK;
    const Container container = major == SF_FORMAT_OGG   ? Container::ogg
                                : major == SF_FORMAT_CAF ? Container::caf
                                : major == SF_FORMAT_WAV ? Container::wav
                                                         : Container::other;
    // The container check reads the file's structure itself; a non-empty answer refuses the file,
    // as a truncation does.
    if (const std::string damage = containerDamage(container, path); !damage.empty()) {
        error = "cannot read " + shownName + ": " + damage;
        return Opened::refused;
    }
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    // Floating-point subtypes take the sampleFromUnit path in readFrom; all others are read as
    // shorts.
    floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    return Opened::yes;
}

// Any subtype not listed reports 16.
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
        // Reads at least kReadAhead frames, but never past the end: with 100000 frames, first
        // 90000 and count 4096, ahead is min(65536, 10000) = 10000.
        const auto ahead = static_cast<uint32_t>(std::min<uint64_t>(std::max(count, kReadAhead), available));
        // Fewer frames left than asked for fails before the cache is touched.
        if (ahead < count) return false;
        cache_.resize(ahead);
        cacheStart_ = first;
        if (!readFrom(first, ahead, cache_.data())) {
            // Cleared so that no stale frames are served and the next read refills.
            cache_.clear();
            std::string why = sf_strerror(file_);
            // Strips libsndfile's "Error : " prefix and its final period so the reason sits inside
            // the parenthesis.
            if (why.starts_with("Error : ")) why.erase(0, 8);
            if (why.ends_with(".")) why.pop_back();
            failure_ = "truncated or damaged: samples " + std::to_string(first) + " to " +
                       std::to_string(first + ahead) + " of " + std::to_string(sampleCount()) + " cannot be read" +
                       (sf_error(file_) != SF_ERR_NO_ERROR ? " (" + why + ")" : "");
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
    // 16-bit stereo already has StereoFrame's layout, so libsndfile fills the output directly with
    // no conversion pass.
    if (!floating_ && channels == 2)
        return sf_readf_short(file_, reinterpret_cast<short*>(out), count) == static_cast<sf_count_t>(count);
    // Holds count interleaved frames; the buffers are reused from one fill to the next.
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
        // Mono is duplicated into both channels; stepping `channels` shorts per frame skips every
        // channel after the second.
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
    // Compared case-insensitively, so "OUT.FLAC" gives FLAC.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string names;
    for (const Known& k : kKnown) {
        if (extension == k.extension) return k.format;
        // Collects the known extensions for the message, in case none matches.
        names += std::string(names.empty() ? "" : " ") + k.extension;
    }
    error =
        path + ": unknown output format '" + extension + "' (known: " + names + ", or - for WAV on standard output)";
    return std::nullopt;
}

namespace {

// Both hold 32-bit byte counts; flush refuses to carry either past kRiffMostFrames.
bool countsIn32Bits(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF;
}

} // namespace

std::string formatTooSmall(int format, uint64_t frames) {
    // Only AIFF is refused here; a long WAV is turned into RF64 by announce instead.
    if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF || frames <= kRiffMostFrames) return {};
    return "an AIFF file holds at most " + std::to_string(kRiffMostFrames) + " samples (4 GiB), this render makes " +
           std::to_string(frames) + "; .wav (as RF64), .w64, .caf and .flac hold them";
}

bool SoundFileWriter::open(const OutputFile& file, uint32_t sampleRate, int format, std::string& error) {
    path_ = file.path();
    fd_ = file.descriptor();
    rate_ = sampleRate;
    if (!openAs(format)) {
        error = "cannot write " + path_ + ": " + sf_strerror(nullptr);
        return false;
    }
    return true;
}

bool SoundFileWriter::openAs(int format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_);
    info.channels = 2;
    info.format = format_ = format;
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    return file_ != nullptr;
}

void SoundFileWriter::announce(uint64_t frames) {
    // Acts only before any frame is written or buffered, while the header can still be replaced.
    if (file_ == nullptr || written_ > 0 || !pending_.empty()) return;
    // A non-empty failure_ (a long AIFF) makes every later write fail.
    failure_ = formatTooSmall(format_, frames);
    if ((format_ & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || frames <= kRiffMostFrames) return;
    // The WAV header written so far gives way to RF64's.
    sf_close(file_);
    file_ = nullptr;
    // The descriptor is emptied and rewound so that RF64 starts at byte 0; the sample subtype is
    // kept.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0 ||
        !openAs(SF_FORMAT_RF64 | (format_ & SF_FORMAT_SUBMASK))) {
        failure_ = std::strerror(errno);
        return;
    }
    // Lets libsndfile write a plain WAV header if the file ends short enough.
    sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

bool SoundFileWriter::write(const StereoFrame* frames, uint64_t count) {
    if (!failure_.empty() || file_ == nullptr) return false;
    pending_.insert(pending_.end(), frames, frames + count);
    // Buffers until kWriteBehind (16384) frames; the write that reaches that many flushes them all
    // at once.
    return pending_.size() < kWriteBehind || flush();
}

bool SoundFileWriter::flush() {
    static_assert(sizeof(StereoFrame) == 2 * sizeof(short));
    const auto count = static_cast<sf_count_t>(pending_.size());
    // Past what its sizes can count, a WAV or AIFF would wrap them: a file
    // that reads as a fraction of itself.
    if (countsIn32Bits(format_) && written_ + pending_.size() > kRiffMostFrames) {
        failure_ = "a " + std::string((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? "WAV" : "AIFF") +
                   " file of unannounced length holds at most " + std::to_string(kRiffMostFrames) +
                   " samples (4 GiB); .w64, .caf and .flac hold more";
        pending_.clear();
        return false;
    }
    // Cleared so that a stale errno is not reported for a libsndfile failure.
    errno = 0;
    const bool written = sf_writef_short(file_, reinterpret_cast<const short*>(pending_.data()), count) == count;
    if (!written) failure_ = errno != 0 ? std::strerror(errno) : sf_strerror(file_);
    // The buffer is counted even when the write falls short; failure_ already stops all later
    // writes.
    written_ += pending_.size();
    pending_.clear();
    return written;
}

bool SoundFileWriter::commit(std::string& error) {
    // A recorded failure skips the flush, but the file is still closed.
    const bool flushed = failure_.empty() && file_ != nullptr && flush();
    errno = 0;
    const bool closed = file_ != nullptr && sf_close(file_) == 0 && flushed;
    // Falls back to a generic message when the close failed without setting errno.
    if (failure_.empty() && !closed) failure_ = errno != 0 ? std::strerror(errno) : "the write failed";
    file_ = nullptr;
    if (!closed) error = "cannot write " + path_ + ": " + failure_;
    return closed;
}

SoundFileWriter::~SoundFileWriter() {
    if (file_ != nullptr) sf_close(file_);
}

bool writeWav(const std::string& path, uint32_t sampleRate, const std::vector<StereoFrame>& frames,
              std::string& error) {
    OutputFile file;
    SoundFileWriter writer;
    // Each step runs only if the one before it succeeded; place puts the file at its path only
    // after commit.
    return file.open(path, error) && writer.open(file, sampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error) &&
           writer.write(frames.data(), frames.size()) && writer.commit(error) && file.place(error);
}

FrameSpool::FrameSpool(uint32_t sampleRate) : rate_(sampleRate) {
    std::string error;
    // The message is dropped: a spool without a file leaves file_ null, so every write and commit
    // then fails.
    const int fd = unnamedTemporary(error);
    file_ = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    // Closes the descriptor when fdopen could not wrap it, since no FILE owns it.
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
    // Flushing the stream makes every written frame visible to read.
    if (file_ != nullptr && std::fflush(file_) == 0) return true;
    error = "cannot keep a stage's output in a temporary file: " + std::string(std::strerror(errno));
    return false;
}

bool FrameSpool::read(uint64_t first, uint32_t count, StereoFrame* out) {
    // Only frames already written can be read back.
    if (first + count > count_) return false;
    // Write and read share one stream position, so each read seeks; the seek also repositions the
    // stream between writing and reading, as C stdio requires.
    if (fseeko(file_, static_cast<off_t>(first * sizeof(StereoFrame)), SEEK_SET) != 0) return false;
    return std::fread(out, sizeof(StereoFrame), count, file_) == count;
}

} // namespace fxtools
