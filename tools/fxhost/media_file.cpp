/*
 * Reads the sound track of any container FFmpeg opens, and writes 16-bit stereo sound into the
 * container a file name calls for, copying the input's video along with it. On input,
 * MediaClip::open opens the container with strict error detection, runs the structure check for
 * its kind, sets up a decoder for the best sound stream, decodes every packet into a stereo 16-bit
 * spool, and then compares the length read with what the header promises. On output,
 * mediaOutputFor chooses the codec and whether video is copied; ContainerWriter::open builds every
 * stream, the encoder, the resampler and the FIFO, and writes the header. Calls must then come in
 * order: open, any number of write calls, one commit. All of these functions reach the host
 * through the single table that fxMediaCalls returns.
 */
#include "media_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "file_structure.h"
#include "sound_file.h"

namespace fxtools {

namespace {

// The result is FFmpeg's text for a negative error code, built in a buffer of FFmpeg's own maximum
// size for such texts.
std::string describeError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg's objects, each freed by its own call.
struct InputDeleter {
    // Each free call takes the pointer's address and nulls it; only the deleter's local copy is
    // changed, and unique_ptr drops its own copy anyway.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using InputPointer = std::unique_ptr<AVFormatContext, InputDeleter>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;
using ResamplerPointer = std::unique_ptr<SwrContext, ResamplerDeleter>;
using FifoPointer = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// FFmpeg reports through fxhost's own one-line messages, not its log.
void quietLibraries() {
    // A function-local static is initialised once per process, even across threads, so the log
    // level is set only on the first call; every entry point calls this before any other FFmpeg
    // work.
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

InputPointer openContainer(const std::string& path, std::string& error) {
    quietLibraries();
    AVFormatContext* context = nullptr;
    // A damaged page or packet is an error, not something to skip over.
    AVDictionary* options = nullptr;
    // crccheck makes the demuxer verify checksums and explode makes any detected error fatal, so a
    // damaged file fails to open instead of being read as a shorter one.
    av_dict_set(&options, "err_detect", "crccheck+explode", 0);
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, &options);
    // FFmpeg removes the options it used from the dictionary and leaves the rest, so the
    // dictionary is freed here on both paths.
    av_dict_free(&options);
    // When avformat_open_input fails it frees the context itself, so ownership passes to
    // InputPointer only after it succeeds.
    if (const int rc = opened; rc < 0) {
        error = describeError(rc);
        return nullptr;
    }
    InputPointer input(context);
    // Reads ahead in the file so every stream has its codec parameters filled in; on failure the
    // returned null lets InputPointer close the container.
    if (const int rc = avformat_find_stream_info(context, nullptr); rc < 0) {
        error = describeError(rc);
        return nullptr;
    }
    return input;
}

// The stream a person would call the video: not a cover picture.
int videoStreamOf(const AVFormatContext& container) {
    // The first video stream that is not an attached picture, so an audio file with cover art
    // reports no video; -1 when there is none.
    for (unsigned i = 0; i < container.nb_streams; ++i) {
        const AVStream& s = *container.streams[i];
        if (s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The samples at `rate` the container's header promises for a sound stream:
// its own duration, or, where it is the file's only stream, the file's when
// the header states it; -1 where the header says nothing (or only
// estimates it from the bit rate).
int64_t promisedSamples(const AVFormatContext& container, const AVStream& sound, uint32_t rate) {
    const AVRational perSample{1, static_cast<int>(rate)};
    // Only a duration taken from the stream headers counts. A duration estimated from the bit rate
    // or from timestamps gives -1, so the truncation check is skipped.
    if (container.duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return -1;
    if (sound.duration != AV_NOPTS_VALUE && sound.duration > 0)
        return av_rescale_q(sound.duration, sound.time_base, perSample);
    if (container.nb_streams == 1 && container.duration != AV_NOPTS_VALUE && container.duration > 0)
        return av_rescale_q(container.duration, AV_TIME_BASE_Q, perSample);
    return -1;
}

// Samples of one decoded frame as stereo 16-bit frames, converted as
// libsndfile converts them: unsigned bytes and wider integers keep their top
// 16 bits, floating point goes through sampleFromUnit; mono feeds both
// channels, of more than two the first two are used.
template <class Sample, class Convert>
void appendStereo(const AVFrame& frame, bool planar, Convert convert, std::vector<StereoFrame>& out) {
    const int channels = frame.ch_layout.nb_channels;
    // Mono reads channel 0 for both sides; with two or more channels only 0 and 1 are read.
    const int second = channels > 1 ? 1 : 0;
    auto at = [&](int channel, int i) {
        // Planar data keeps one plane per channel. Packed data interleaves the channels in plane
        // 0, so in stereo sample 3 of channel 1 sits at index 3*2+1 = 7.
        if (planar) return convert(reinterpret_cast<const Sample*>(frame.extended_data[channel])[i]);
        return convert(reinterpret_cast<const Sample*>(frame.extended_data[0])[i * channels + channel]);
    };
    for (int i = 0; i < frame.nb_samples; ++i) out.push_back(StereoFrame{at(0, i), at(second, i)});
}

// Returns false for a frame with no channels or a sample format not listed below, and the caller
// reports that as unconvertible.
bool appendStereo(const AVFrame& frame, std::vector<StereoFrame>& out) {
    if (frame.ch_layout.nb_channels < 1) return false;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // av_get_packed_sample_fmt maps each planar format to its packed twin, so one case covers both
    // layouts and `planar` chooses how samples are indexed.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        appendStereo<uint8_t>(
            frame, planar, [](uint8_t s) { return static_cast<int16_t>((s - 128) * 256); }, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        appendStereo<int16_t>(
            frame, planar, [](int16_t s) { return s; }, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        appendStereo<int32_t>(
            frame, planar, [](int32_t s) { return static_cast<int16_t>(s >> 16); }, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        appendStereo<int64_t>(
            frame, planar, [](int64_t s) { return static_cast<int16_t>(s >> 48); }, out);
        return true;
    // Floating point is scaled and saturated by sampleFromUnit: 0.5 becomes 16384, and 1.0
    // saturates to the 16-bit maximum.
    case AV_SAMPLE_FMT_FLT: appendStereo<float>(frame, planar, sampleFromUnit, out); return true;
    case AV_SAMPLE_FMT_DBL: appendStereo<double>(frame, planar, sampleFromUnit, out); return true;
    default: return false;
    }
}

// The sound track of a container, decoded once into a spool.
class MediaClip : public InputClip {
public:
    uint32_t sampleRate() const override { return rate_; }
    // Sample count and reads are both served from the spool, which holds everything only after
    // open has succeeded.
    uint64_t sampleCount() const override { return frames_.sampleCount(); }
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override { return frames_.read(first, count, out); }
    int channels() const override { return channels_; }
    int bitsPerSample() const override { return bits_; }
    std::optional<VideoTrack> video() const override { return video_; }
    const char* library() const override { return "FFmpeg"; }

    bool open(const std::string& path, const std::string& shownName, std::string& error);

private:
    bool decode(AVFormatContext& container, int stream, AVCodecContext& decoder, const std::string& shownName,
                std::string& error);

    FrameSpool frames_{0};
    uint32_t rate_ = 0;
    // `bits_` stays 16 unless open finds a raw or fixed sample width for the stream.
    int channels_ = 0, bits_ = 16;
    std::optional<VideoTrack> video_;
};

// The order of steps: open the container, reject damage found in its structure, choose the sound
// stream and record its format and any video, set up the decoder, decode everything, then check
// the length against the header.
bool MediaClip::open(const std::string& path, const std::string& shownName, std::string& error) {
    InputPointer container = openContainer(path, error);
    if (!container) {
        error = "cannot read " + shownName + ": " + error;
        return false;
    }
    // The containers whose cut or damaged files FFmpeg reads as shorter ones.
    const std::string containerName = container->iformat->name;
    const std::string damage = containerName == "ogg"                  ? oggDamage(path)
                               : containerName.starts_with("matroska") ? matroskaDamage(path)
                               : containerName == "caf"                ? cafDamage(path)
                               : containerName == "mp3"                ? mp3Damage(path)
                               : containerName == "wav"                ? wavDamage(path)
                               : containerName.starts_with("mov,mp4")  ? mp4Damage(path)
                                                                       : std::string();
    if (!damage.empty()) {
        error = "cannot read " + shownName + ": " + damage;
        return false;
    }
    const AVCodec* codec = nullptr;
    // The result is either a stream index or a negative code; a missing decoder gets its own
    // message, and any other negative code means no sound stream.
    const int stream = av_find_best_stream(container.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream == AVERROR_DECODER_NOT_FOUND) {
        error = shownName + ": no decoder for its sound";
        return false;
    }
    if (stream < 0) {
        error = shownName + ": no sound track";
        return false;
    }
    const AVStream& sound = *container->streams[stream];
    const AVCodecParameters& parameters = *sound.codecpar;
    rate_ = static_cast<uint32_t>(parameters.sample_rate);
    channels_ = parameters.ch_layout.nb_channels;
    // The stored width comes from the raw bits per sample, then from the codec's fixed width (PCM
    // codecs have one), and defaults to 16 for compressed codecs, which have neither.
    bits_ = parameters.bits_per_raw_sample > 0                ? parameters.bits_per_raw_sample
            : av_get_bits_per_sample(parameters.codec_id) > 0 ? av_get_bits_per_sample(parameters.codec_id)
                                                              : 16;
    if (const int v = videoStreamOf(*container); v >= 0) {
        const AVStream& s = *container->streams[v];
        // avg_frame_rate can be 0/0 when unknown, so r_frame_rate is used instead; a zero
        // denominator becomes 1 so the fraction stays usable.
        const AVRational rate = s.avg_frame_rate.num > 0 ? s.avg_frame_rate : s.r_frame_rate;
        // The path is kept so the writer can open the container again to copy its video.
        video_ = VideoTrack{rate.num, rate.den > 0 ? rate.den : 1, avcodec_get_name(s.codecpar->codec_id), path};
    }
    CodecPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0) {
        error = shownName + ": cannot set up the sound's decoder";
        return false;
    }
    // Gives the decoder the stream's time base so it can read the packets' timestamps and
    // durations.
    decoder->pkt_timebase = sound.time_base;
    // AV_EF_EXPLODE stops decoding on errors the decoder would otherwise conceal, and
    // AV_EF_CRCCHECK makes it verify checksums.
    decoder->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE; // a decoding error ends the run
    if (const int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) {
        error = shownName + ": cannot decode its sound (" + describeError(rc) + ")";
        return false;
    }
    if (!decode(*container, stream, *decoder, shownName, error)) return false;
    // What was read against what the header promises (within a fifth of a
    // second or two of the codec's frames: codecs pad their start and end,
    // containers round to whole packets), and the ends of the containers
    // whose headers leave them unsaid.
    const int64_t promised = promisedSamples(*container, sound, rate_);
    // Worked through: an AAC frame of 1024 samples gives 2048, while 44100/5 gives 8820, so the
    // slack is 8820. A header promising 441000 samples with 430000 decoded fails, because
    // 430000+8820 < 441000.
    const int64_t slack = std::max<int64_t>(2 * std::max(parameters.frame_size, decoder->frame_size), rate_ / 5);
    // Skipped when nothing is promised (-1), so streamed or estimated lengths are never called
    // truncated.
    if (promised > 0 && static_cast<int64_t>(sampleCount()) + slack < promised) {
        error = "cannot read " + shownName + ": truncated (the header promises " + std::to_string(promised) +
                " samples, the file holds " + std::to_string(sampleCount()) + ")";
        return false;
    }
    return true;
}

bool MediaClip::decode(AVFormatContext& container, int stream, AVCodecContext& decoder, const std::string& shownName,
                       std::string& error) {
    PacketPointer packet(av_packet_alloc());
    FramePointer frame(av_frame_alloc());
    // Packet durations are in the stream's time base and are turned into samples below.
    const AVRational timeBase = container.streams[stream]->time_base;
    // Each decoded frame waits for the next: the last one is cut to the
    // length its packet declares (a codec's final frame is whole, the
    // container says how much of it is sound; AAC in MP4 ends so). The
    // others are kept whole, and so is the last where the cut is within
    // one tick of the container's clock: a container that times its packets
    // in milliseconds (Matroska) declares 23 ms for 1024 samples at 44.1 kHz.
    std::vector<StereoFrame> held, converted;
    size_t heldKept = 0;
    // Writes the held frame to the spool: all of it, or for the final frame only the trimmed count
    // `heldKept`. Nothing held counts as success.
    auto release = [&](bool last) {
        const size_t kept = last ? heldKept : held.size();
        if (kept == 0 || frames_.write(held.data(), kept)) return true;
        // errno is read straight after the spool write fails, so the message names the system's
        // reason.
        error = "cannot keep the decoded sound of " + shownName + " in a temporary file: " + std::strerror(errno);
        return false;
    };
    // Sends one packet, or null to flush the decoder, and then takes every frame the decoder has
    // ready. AVERROR_EOF from sending is tolerated because it comes back once the decoder has
    // already been flushed.
    auto take = [&](const AVPacket* sent) {
        if (const int rc = avcodec_send_packet(&decoder, sent); rc < 0 && rc != AVERROR_EOF) {
            error = "cannot read " + shownName + ": damaged sound after " + std::to_string(sampleCount()) +
                    " samples (" + describeError(rc) + ")";
            return false;
        }
        while (true) {
            const int rc = avcodec_receive_frame(&decoder, frame.get());
            // EAGAIN means the decoder needs more input, and EOF means it is fully drained;
            // neither is an error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = "cannot read " + shownName + ": " + describeError(rc);
                return false;
            }
            // A stream whose parameters had no rate takes the rate of its first decoded frame; any
            // later frame at a different rate fails the read.
            if (rate_ == 0) rate_ = static_cast<uint32_t>(frame->sample_rate);
            if (static_cast<uint32_t>(frame->sample_rate) != rate_) {
                error = shownName + ": the sound's sample rate changes within the file";
                return false;
            }
            converted.clear();
            if (!appendStereo(*frame, converted)) {
                error = shownName + ": its sound decodes to samples fxhost cannot convert";
                return false;
            }
            // The packet's declared duration in samples. It is read before the unref below clears
            // the frame.
            const int64_t declared =
                av_rescale_q(frame->pkt_duration, timeBase, AVRational{1, static_cast<int>(rate_)});
            av_frame_unref(frame.get());
            // The frame held until now is not the last one, so it is written whole before this
            // frame takes its place.
            if (!release(false)) return false;
            held.swap(converted);
            // One tick of the container's clock, in samples, rounded up. For Matroska's 1 ms at
            // 44.1 kHz it is 45; 23 ms declares 1014 samples, and 1014+45 is not below 1024, so
            // the frame is kept whole. For MP4 at 1/44100, a tick is 1, and a final packet
            // declaring 500 keeps 500 samples.
            const int64_t tick = av_rescale_q_rnd(1, timeBase, AVRational{1, static_cast<int>(rate_)}, AV_ROUND_UP);
            heldKept = declared > 0 && static_cast<uint64_t>(declared + tick) < held.size()
                           ? static_cast<size_t>(declared)
                           : held.size();
        }
    };
    while (true) {
        const int rc = av_read_frame(&container, packet.get());
        // Any read error other than the end of the file stops the run, and the message points at a
        // cut or damaged file.
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            error = "cannot read " + shownName + ": " + describeError(rc) + " (truncated or damaged file?)";
            return false;
        }
        // Packets of other streams are only released.
        const bool ours = packet->stream_index == stream;
        const bool ok = !ours || take(packet.get());
        av_packet_unref(packet.get());
        if (!ok) return false;
    }
    // Flushing is needed before the final frame can be known and trimmed, so the order is: flush
    // the decoder, write the trimmed held frame, then commit the spool.
    return take(nullptr) && release(true) && frames_.commit(error);
}

} // namespace

// Null with `error` filled whenever any step of opening, checking or decoding fails.
std::unique_ptr<InputClip> openMedia(const std::string& path, const std::string& shownName, std::string& error) {
    auto clip = std::make_unique<MediaClip>();
    if (!clip->open(path, shownName, error)) return nullptr;
    return clip;
}

// ---- Output -----------------------------------------------------------------

namespace {

// A lossy codec's bit rate: transparent for stereo in every codec a
// container picks by default (AAC, Opus, Vorbis, MP3, AC-3).
constexpr int64_t kLossyBitRate = 256000;
// Samples per encoded frame for codecs that take any number.
constexpr int kPcmFrameSamples = 4096;

struct SoundCodec {
    const AVCodec* encoder = nullptr;
    // Chooses whether a bit rate is set; PCM and lossless codecs get none.
    bool lossy = false;
};

// 16-bit PCM where the container holds it, otherwise its own sound codec.
SoundCodec soundCodecFor(const AVOutputFormat& format) {
    // Little-endian is tried before big-endian. avformat_query_codec answers 1 only when the
    // container definitely holds the codec.
    for (const AVCodecID pcm : {AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE})
        if (avformat_query_codec(&format, pcm, FF_COMPLIANCE_NORMAL) == 1) return {avcodec_find_encoder(pcm), false};
    // No default sound codec leaves the encoder null, which the callers report as a container that
    // can hold no sound.
    if (format.audio_codec == AV_CODEC_ID_NONE) return {};
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(format.audio_codec);
    return {avcodec_find_encoder(format.audio_codec),
            descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0};
}

// The encoder's rate nearest above `rate` when it takes only some rates.
int encoderRate(const AVCodec& encoder, int rate) {
    // A null list means the encoder takes any rate. Worked through: with rates {48000, 24000,
    // 16000}, 44100 goes up to 48000 and 96000 falls back to 48000, the highest one below.
    if (encoder.supported_samplerates == nullptr) return rate;
    int above = 0, below = 0;
    for (const int* r = encoder.supported_samplerates; *r != 0; ++r) {
        if (*r == rate) return rate;
        if (*r > rate && (above == 0 || *r < above)) above = *r;
        if (*r < rate) below = std::max(below, *r);
    }
    return above != 0 ? above : below;
}

AVSampleFormat encoderFormat(const AVCodec& encoder) {
    // An encoder that lists no formats is given 16-bit; one that lists formats gets packed or
    // planar 16-bit if it offers either, and otherwise its first listed format, with the resampler
    // converting to it.
    if (encoder.sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = encoder.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) return *f;
    return encoder.sample_fmts[0];
}

// "AAC at 256 kb/s": the codec's short name, before its explanation.
std::string soundText(const SoundCodec& codec, uint32_t inputRate) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.encoder->id);
    std::string name =
        descriptor != nullptr && descriptor->long_name != nullptr ? descriptor->long_name : codec.encoder->name;
    // The long name is cut at " (", so "AAC (Advanced Audio Coding)" becomes "AAC". This gives
    // texts such as "AAC at 256 kb/s, resampled to 48000 Hz".
    name = name.substr(0, name.find(" ("));
    std::string text =
        codec.lossy ? name + " at " + std::to_string(kLossyBitRate / 1000) + " kb/s" : std::string("16-bit PCM");
    const int rate = encoderRate(*codec.encoder, static_cast<int>(inputRate));
    if (rate != static_cast<int>(inputRate)) text += ", resampled to " + std::to_string(rate) + " Hz";
    return text;
}

} // namespace

// True when the file name alone leads FFmpeg to a format that writes a file; "-" never counts.
bool mediaContainerNamed(const std::string& path) {
    quietLibraries();
    const AVOutputFormat* format = path == "-" ? nullptr : av_guess_format(nullptr, path.c_str(), nullptr);
    return format != nullptr && (format->flags & AVFMT_NOFILE) == 0;
}

std::optional<MediaOutput> mediaOutputFor(const std::string& path, const InputClip& input, std::string& error) {
    quietLibraries();
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    // Formats flagged AVFMT_NOFILE open no file of their own, so they cannot be written through
    // the descriptor this writer supplies.
    if (format == nullptr || (format->flags & AVFMT_NOFILE) != 0) {
        error = path + ": FFmpeg writes no container of that name";
        return std::nullopt;
    }
    const SoundCodec codec = soundCodecFor(*format);
    if (codec.encoder == nullptr) {
        error = path + ": a " + format->name + " file holds no sound FFmpeg can encode here";
        return std::nullopt;
    }
    MediaOutput output{soundText(codec, input.sampleRate()), false};
    // A container named for sound (.mp3, .opus; .m4a and .m4b, which share
    // their muxer with .m4v) takes no video, even where it could hold some.
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A container counts as made for sound when its MIME type starts with "audio/", or when the
    // extension, compared in lower case, is .m4a or .m4b.
    const bool forSound = (format->mime_type != nullptr && std::string(format->mime_type).starts_with("audio/")) ||
                          extension == ".m4a" || extension == ".m4b";
    const bool holdsVideo = format->video_codec != AV_CODEC_ID_NONE && !forSound;
    if (const auto video = input.video(); video && holdsVideo) {
        const AVCodecDescriptor* videoCodec = avcodec_descriptor_get_by_name(video->codec.c_str());
        const AVCodecID id = videoCodec != nullptr ? videoCodec->id : AV_CODEC_ID_NONE;
        // Only a definite 0 rejects the video; an unknown answer (negative) lets the copy be
        // tried, and any failure then surfaces when the header or packets are written.
        if (avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 0) {
            error = path + ": a " + format->name + " file cannot hold the input's " + video->codec +
                    " video (.mkv holds any)";
            return std::nullopt;
        }
        output.copiesVideo = true;
    }
    return output;
}

// Everything one output needs, shared by open, write and commit; it is created in open and used
// only through state_.
struct ContainerWriter::State {
    std::string path;
    int fd = -1; // the output file's descriptor, written through `io`
    AVIOContext* io = nullptr;
    AVFormatContext* output = nullptr;
    InputPointer source; // the input's container, for its video
    // For each input stream, the index of the output stream it is copied to, or -1 when it is not
    // copied.
    std::vector<int> outputOf;
    std::vector<int64_t> shiftOf; // per input stream: its start, subtracted
    PacketPointer video{av_packet_alloc()}, packet{av_packet_alloc()};
    // `videoEnded` starts true, so an output without copied video never reads the source; open
    // clears it only when video is copied.
    bool videoHeld = false, videoEnded = true;
    CodecPointer encoder;
    AVStream* sound = nullptr;
    ResamplerPointer resampler;
    FifoPointer fifo;
    FramePointer frame{av_frame_alloc()};
    // The number of samples per encoded frame. A fixed-frame encoder's frame_size replaces it in
    // open.
    int frameSamples = kPcmFrameSamples;
    // The next frame's presentation time, counted in samples of the encoder's rate.
    int64_t nextPts = 0;
    int64_t soundStart = 0; // where the sound begins on the video's time line, in the encoder's time base
    // Set for fixed-frame encoders that cannot take a short final frame, so drain pads that frame
    // with silence.
    bool padLastFrame = false;
    std::vector<uint8_t*> planes;
    // Scratch output for swr_convert: one buffer per plane, reused on every call, and `planes`
    // points into them.
    std::vector<std::vector<uint8_t>> planeMemory;
    bool failed = false;

    ~State() {
        // The output context is freed directly: the I/O context is custom, so there is no file
        // handle for FFmpeg to close.
        if (output != nullptr) avformat_free_context(output);
        // avio_context_free does not free the buffer, which FFmpeg may have replaced; so the
        // current `io->buffer` is freed first.
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // FFmpeg writes the output through our descriptor of it: a file created
    // exclusively, not one opened again by name.
    bool openDescriptor() {
        // A 64 KiB buffer in write mode with no read callback, whose opaque pointer lets the
        // callbacks find `fd`.
        constexpr int kBytes = 65536;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBytes));
        if (buffer == nullptr) return false;
        io = avio_alloc_context(
            buffer, kBytes, 1, this, nullptr,
            [](void* opaque, auto* bytes, int count) {
                const int to = static_cast<State*>(opaque)->fd;
                // Loops until all bytes are written, retrying when interrupted; a zero-byte write
                // with errno at 0 is reported as EIO.
                for (int done = 0; done < count;) {
                    const ssize_t n = ::write(to, bytes + done, static_cast<size_t>(count - done));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return AVERROR(errno != 0 ? errno : EIO);
                    done += static_cast<int>(n);
                }
                return count;
            },
            [](void* opaque, int64_t offset, int whence) -> int64_t {
                const int fd = static_cast<State*>(opaque)->fd;
                // AVSEEK_SIZE asks for the file's size rather than a move, so it is answered with
                // fstat.
                if (whence == AVSEEK_SIZE) {
                    struct stat status {};
                    return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
                }
                // The AVSEEK_FORCE bit is removed so that lseek receives a plain SEEK_SET,
                // SEEK_CUR or SEEK_END.
                const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
                return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
            });
        if (io == nullptr) {
            av_free(buffer);
            return false;
        }
        // With pb set, avformat_write_header writes through this context instead of opening the
        // file by name.
        output->pb = io;
        return true;
    }

    // The next video packet of the input, held until its turn; false at its end.
    bool nextVideo() {
        // Skips packets of streams that are not copied. Each kept packet is moved to start at
        // zero, converted to its output stream's time base and given that stream's index; its byte
        // position is set to unknown.
        while (!videoHeld && !videoEnded) {
            if (av_read_frame(source.get(), video.get()) < 0) {
                videoEnded = true;
                break;
            }
            const int target = outputOf[static_cast<size_t>(video->stream_index)];
            if (target < 0) {
                av_packet_unref(video.get());
                continue;
            }
            const AVStream* in = source->streams[video->stream_index];
            const int64_t shift = shiftOf[static_cast<size_t>(video->stream_index)];
            if (video->pts != AV_NOPTS_VALUE) video->pts -= shift;
            if (video->dts != AV_NOPTS_VALUE) video->dts -= shift;
            av_packet_rescale_ts(video.get(), in->time_base, output->streams[target]->time_base);
            video->stream_index = target;
            video->pos = -1;
            videoHeld = true;
        }
        return videoHeld;
    }

    // Writes the input's video packets that come before `until` (in the
    // sound stream's time base; null: all that are left).
    bool copyVideoBefore(const int64_t* until) {
        while (nextVideo()) {
            const AVStream* target = output->streams[video->stream_index];
            // Uses dts, or pts when dts is missing. av_compare_ts compares across the two time
            // bases, and a packet with neither timestamp is written at once.
            const int64_t at = video->dts != AV_NOPTS_VALUE ? video->dts : video->pts;
            if (until != nullptr && at != AV_NOPTS_VALUE &&
                av_compare_ts(at, target->time_base, *until, sound->time_base) > 0)
                return true;
            videoHeld = false;
            // av_interleaved_write_frame takes the packet's data and leaves it blank, so it can be
            // used again for the next read.
            if (av_interleaved_write_frame(output, video.get()) < 0) return false;
        }
        return true;
    }

    // Sends one frame (null: the end) to the encoder and writes what it gives.
    bool encode(AVFrame* samples) {
        // A null frame puts the encoder into draining, after which receive ends with AVERROR_EOF.
        if (avcodec_send_frame(encoder.get(), samples) < 0) return false;
        while (true) {
            const int rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // Moves the sound to its place on the video's time line, then into the stream's time
            // base, which the muxer may have changed while writing the header.
            if (packet->pts != AV_NOPTS_VALUE) packet->pts += soundStart;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts += soundStart;
            av_packet_rescale_ts(packet.get(), encoder->time_base, sound->time_base);
            packet->stream_index = sound->index;
            const int64_t at = packet->dts;
            // Video due before this sound packet's dts is written first, keeping the two streams
            // interleaved by time.
            if (!copyVideoBefore(&at) || av_interleaved_write_frame(output, packet.get()) < 0) return false;
        }
    }

    // Encodes whole frames from the FIFO (and, at the end, what is left).
    bool drain(bool end) {
        // Outside the end, only whole frames are taken; at the end, any remainder too. With
        // 1024-sample frames and 2500 samples queued: two frames leave 452; at the end, a third
        // frame takes those 452, padded to 1024 when `padLastFrame` is set.
        while (av_audio_fifo_size(fifo.get()) >= (end ? 1 : frameSamples)) {
            const int n = std::min(frameSamples, av_audio_fifo_size(fifo.get()));
            const int size = padLastFrame ? frameSamples : n;
            // A new buffer is taken for every frame, because the encoder may still hold a
            // reference to the previous one.
            av_frame_unref(frame.get());
            frame->nb_samples = size;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0 ||
                av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) != n)
                return false;
            if (size > n) // an encoder that takes only whole frames ends in silence
                av_samples_set_silence(frame->data, n, size - n, 2, encoder->sample_fmt);
            frame->pts = nextPts;
            nextPts += size;
            if (!encode(frame.get())) return false;
        }
        return true;
    }

    // Converts 16-bit stereo (null: the resampler's last samples) into the
    // encoder's format and rate, into the FIFO.
    bool convert(const StereoFrame* frames, int count) {
        // An upper bound on the output samples that `count` inputs, plus whatever the resampler
        // still holds, can produce.
        const int room = swr_get_out_samples(resampler.get(), count);
        if (room < 0) return false;
        const int bytes = av_get_bytes_per_sample(encoder->sample_fmt);
        const int planesCount = av_sample_fmt_is_planar(encoder->sample_fmt) ? 2 : 1;
        // Packed data holds both channels in a single plane, hence ×2; planar data keeps one
        // channel per plane.
        const size_t planeBytes = static_cast<size_t>(room) * bytes * (planesCount == 1 ? 2 : 1);
        planeMemory.resize(static_cast<size_t>(planesCount));
        planes.resize(static_cast<size_t>(planesCount));
        for (int p = 0; p < planesCount; ++p) {
            // Each buffer has at least one byte, so its pointer is never null, even when `room` is
            // 0.
            planeMemory[static_cast<size_t>(p)].resize(std::max<size_t>(planeBytes, 1));
            planes[static_cast<size_t>(p)] = planeMemory[static_cast<size_t>(p)].data();
        }
        const auto* in = reinterpret_cast<const uint8_t*>(frames);
        // Null input with a count of 0 asks the resampler for the samples it is still holding.
        const int made = swr_convert(resampler.get(), planes.data(), room, frames != nullptr ? &in : nullptr,
                                     frames != nullptr ? count : 0);
        // The FIFO grows as needed, so the write succeeds only when all `made` samples are stored.
        return made >= 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(planes.data()), made) == made;
    }
};

ContainerWriter::ContainerWriter() = default;
ContainerWriter::~ContainerWriter() = default;

// Order matters here: the video streams are created before the sound stream, so `outputOf` can
// take their indices from nb_streams; the header is written only after every stream, the encoder
// and the I/O context exist.
bool ContainerWriter::open(const OutputFile& file, const InputClip& input, uint32_t sampleRate, std::string& error) {
    const std::string& path = file.path();
    std::optional<MediaOutput> plan = mediaOutputFor(path, input, error);
    if (!plan) return false;
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.path = path;
    s.fd = file.descriptor();
    auto failed = [&](const std::string& why) {
        error = "cannot write " + path + ": " + why;
        return false;
    };
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    // The name is only recorded in the context; the bytes go to the descriptor set up in
    // openDescriptor.
    if (avformat_alloc_output_context2(&s.output, format, nullptr, file.name().c_str()) < 0)
        return failed("cannot set up the container");

    // The input's video streams, copied as they are, timed from its start.
    const std::optional<VideoTrack> video = input.video();
    if (plan->copiesVideo && video) {
        std::string why;
        s.source = openContainer(video->container, why);
        if (!s.source) return failed("cannot read the input's video again (" + why + ")");
        // Every stream is shifted by the container's start time, converted into that stream's time
        // base, so the copied video begins at zero.
        const int64_t start = s.source->start_time != AV_NOPTS_VALUE ? s.source->start_time : 0;
        for (unsigned i = 0; i < s.source->nb_streams; ++i) {
            const AVStream* in = s.source->streams[i];
            s.shiftOf.push_back(av_rescale_q(start, AV_TIME_BASE_Q, in->time_base));
            const bool copied =
                in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (in->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
            s.outputOf.push_back(copied ? static_cast<int>(s.output->nb_streams) : -1);
            if (!copied) continue;
            AVStream* out = avformat_new_stream(s.output, nullptr);
            if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
                return failed("cannot copy the video stream");
            // Zeroing the tag lets the output muxer choose the right tag for its own container.
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
            out->avg_frame_rate = in->avg_frame_rate;
            out->r_frame_rate = in->r_frame_rate;
            out->sample_aspect_ratio = in->sample_aspect_ratio;
            out->disposition = in->disposition;
            av_dict_copy(&out->metadata, in->metadata, 0);
        }
        // The sound keeps its place on the video's time line.
        const int sound = av_find_best_stream(s.source.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (sound >= 0 && s.source->streams[sound]->start_time != AV_NOPTS_VALUE) {
            const AVStream* in = s.source->streams[sound];
            // The sound's offset from the container's start, turned into samples at the render
            // rate: a sound stream starting half a second in gives 22050 at 44100 Hz.
            s.soundStart = in->start_time - s.shiftOf[static_cast<size_t>(sound)];
            s.soundStart = av_rescale_q(s.soundStart, in->time_base, AVRational{1, static_cast<int>(sampleRate)});
        }
        s.videoEnded = false;
    }

    // The sound: 16-bit PCM where the container holds it, else its codec.
    const SoundCodec codec = soundCodecFor(*format);
    s.encoder.reset(avcodec_alloc_context3(codec.encoder));
    s.sound = avformat_new_stream(s.output, nullptr);
    if (!s.encoder || s.sound == nullptr) return failed("cannot set up the sound's encoder");
    AVCodecContext& encoder = *s.encoder;
    // The encoder's rate can differ from the render's rate; the resampler set up below converts
    // between them.
    encoder.sample_rate = encoderRate(*codec.encoder, static_cast<int>(sampleRate));
    encoder.sample_fmt = encoderFormat(*codec.encoder);
    av_channel_layout_default(&encoder.ch_layout, 2);
    encoder.time_base = AVRational{1, encoder.sample_rate};
    if (codec.lossy) encoder.bit_rate = kLossyBitRate;
    // Containers that want codec headers kept apart (AVFMT_GLOBALHEADER) get them as extradata
    // rather than inside the stream.
    if ((s.output->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int rc = avcodec_open2(&encoder, codec.encoder, nullptr); rc < 0)
        return failed("cannot open the " + std::string(codec.encoder->name) + " encoder (" + describeError(rc) + ")");
    if (avcodec_parameters_from_context(s.sound->codecpar, &encoder) < 0)
        return failed("cannot set up the sound stream");
    s.sound->time_base = encoder.time_base;
    // The sound's start moves from the render rate to the encoder's: 22050 at 44100 Hz becomes
    // 24000 at 48000 Hz.
    s.soundStart = av_rescale_q(s.soundStart, AVRational{1, static_cast<int>(sampleRate)}, encoder.time_base);
    // Only fixed-size encoders change the frame size; whether the final frame needs padding
    // depends on AV_CODEC_CAP_SMALL_LAST_FRAME.
    if (encoder.frame_size > 0 && (codec.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0) {
        s.frameSamples = encoder.frame_size;
        s.padLastFrame = (codec.encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0;
    }

    SwrContext* resampler = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Converts interleaved 16-bit stereo at the render rate into the encoder's layout, format and
    // rate.
    if (swr_alloc_set_opts2(&resampler, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate, &stereo,
                            AV_SAMPLE_FMT_S16, static_cast<int>(sampleRate), 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
        swr_free(&resampler);
        return failed("cannot set up the sound's conversion");
    }
    s.resampler.reset(resampler);
    // The FIFO starts with room for one frame and grows when written.
    s.fifo.reset(av_audio_fifo_alloc(encoder.sample_fmt, 2, s.frameSamples));
    if (!s.fifo) return failed("out of memory");

    if (!s.openDescriptor()) return failed("out of memory");
    // The header comes last, once every stream exists and `pb` is set.
    if (const int rc = avformat_write_header(s.output, nullptr); rc < 0) return failed(describeError(rc));
    return true;
}

bool ContainerWriter::write(const StereoFrame* frames, uint64_t count) {
    State& s = *state_;
    for (uint64_t done = 0; done < count && !s.failed;) {
        // Works in chunks of at most 65536 frames, so the conversion buffers stay bounded; after a
        // failure, the rest is skipped.
        const auto n = static_cast<int>(std::min<uint64_t>(count - done, 65536));
        s.failed = !s.convert(frames + done, n) || !s.drain(false);
        done += static_cast<uint64_t>(n);
    }
    return !s.failed;
}

bool ContainerWriter::commit(std::string& error) {
    State& s = *state_;
    // Finishing order: the resampler's held samples, the FIFO's remainder, the encoder's flush,
    // the rest of the video, and then the trailer.
    const bool written = !s.failed && s.convert(nullptr, 0) && s.drain(true) && s.encode(nullptr) &&
                         s.copyVideoBefore(nullptr) && av_write_trailer(s.output) == 0;
    // Pushes any buffered bytes to the descriptor, so that a failed write appears in `io->error`
    // before it is checked.
    if (s.io != nullptr) avio_flush(s.io);
    if (!written || (s.io != nullptr && s.io->error < 0)) {
        const std::string why = writeFailure();
        error = "cannot write " + s.path + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

// The system's reason for the last failed write, or empty when the failure came from the codec or
// muxer rather than the file.
std::string ContainerWriter::writeFailure() const {
    const State* s = state_.get();
    return s != nullptr && s->io != nullptr && s->io->error < 0 ? describeError(s->io->error) : std::string();
}

namespace {

std::unique_ptr<FrameWriter> openWriter(const OutputFile& file, const InputClip& input, uint32_t sampleRate,
                                        std::string& error) {
    auto writer = std::make_unique<ContainerWriter>();
    if (!writer->open(file, input, sampleRate, error)) return nullptr;
    return writer;
}

// Static storage, so the pointer handed out below stays valid for as long as the module is loaded.
constexpr MediaCalls kCalls{openMedia, mediaContainerNamed, mediaOutputFor, openWriter};

} // namespace

} // namespace fxtools

// C linkage and default visibility keep this name unmangled and exported, so dlsym can find it.
extern "C" __attribute__((visibility("default"))) const fxtools::MediaCalls* fxMediaCalls() { return &fxtools::kCalls; }
