// The media module's input: the best sound track of any container FFmpeg
// reads, its structure checked first, decoded once into a spool of 16-bit
// stereo frames and compared with the length its header promises.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_structure.h"
#include "media_file.h"
#include "media_libraries.h"
#include "sound_file.h"

namespace fxtools {

namespace {

// The containers of file_structure.h by the name of FFmpeg's reader.
Container containerOf(const std::string& reader) {
    return reader == "ogg"                  ? Container::ogg
           : reader.starts_with("matroska") ? Container::matroska
           : reader == "caf"                ? Container::caf
           : reader == "mp3"                ? Container::mp3
           : reader == "wav"                ? Container::wav
           : reader.starts_with("mov,mp4")  ? Container::mp4
                                            : Container::other;
}

// The first video stream (not a cover picture); -1 where there is none.
int videoStreamOf(const AVFormatContext& container) {
    for (unsigned i = 0; i < container.nb_streams; ++i)
        if (isVideo(*container.streams[i])) return static_cast<int>(i);
    return -1;
}

// The samples at `rate` the container's header promises for a sound stream:
// its own duration, or, where it is the file's only stream, the file's when
// the header states it; -1 where the header says nothing (or only
// estimates it from the bit rate).
int64_t promisedSamples(const AVFormatContext& container, const AVStream& sound, uint32_t rate) {
    const AVRational perSample{1, static_cast<int>(rate)};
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
    const int second = channels > 1 ? 1 : 0;
    auto at = [&](int channel, int i) {
        if (planar) return convert(reinterpret_cast<const Sample*>(frame.extended_data[channel])[i]);
        return convert(reinterpret_cast<const Sample*>(frame.extended_data[0])[i * channels + channel]);
    };
    for (int i = 0; i < frame.nb_samples; ++i) out.push_back(StereoFrame{at(0, i), at(second, i)});
}

bool appendStereo(const AVFrame& frame, std::vector<StereoFrame>& out) {
    if (frame.ch_layout.nb_channels < 1) return false;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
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
    case AV_SAMPLE_FMT_FLT: appendStereo<float>(frame, planar, sampleFromUnit, out); return true;
    case AV_SAMPLE_FMT_DBL: appendStereo<double>(frame, planar, sampleFromUnit, out); return true;
    default: return false;
    }
}

// The sound track of a container, decoded once into a spool.
class MediaClip : public InputClip {
public:
    uint32_t sampleRate() const override { return rate_; }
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
    int channels_ = 0, bits_ = 16;
    std::optional<VideoTrack> video_;
};

bool MediaClip::open(const std::string& path, const std::string& shownName, std::string& error) {
    InputPointer container = openContainer(path, error);
    if (!container) {
        error = "cannot read " + shownName + ": " + error;
        return false;
    }
    // The containers whose cut or damaged files FFmpeg reads as shorter ones.
    if (const std::string damage = containerDamage(containerOf(container->iformat->name), path); !damage.empty()) {
        error = "cannot read " + shownName + ": " + damage;
        return false;
    }
    const AVCodec* codec = nullptr;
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
    bits_ = parameters.bits_per_raw_sample > 0                ? parameters.bits_per_raw_sample
            : av_get_bits_per_sample(parameters.codec_id) > 0 ? av_get_bits_per_sample(parameters.codec_id)
                                                              : 16;
    if (const int v = videoStreamOf(*container); v >= 0) {
        const AVStream& s = *container->streams[v];
        const AVRational rate = s.avg_frame_rate.num > 0 ? s.avg_frame_rate : s.r_frame_rate;
        video_ = VideoTrack{rate.num, rate.den > 0 ? rate.den : 1, avcodec_get_name(s.codecpar->codec_id), path};
    }
    CodecPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0) {
        error = shownName + ": cannot set up the sound's decoder";
        return false;
    }
    decoder->pkt_timebase = sound.time_base;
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
    const int64_t slack = std::max<int64_t>(2 * std::max(parameters.frame_size, decoder->frame_size), rate_ / 5);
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
    const AVRational timeBase = container.streams[stream]->time_base;
    // Each decoded frame waits for the next: the last one is cut to the
    // length its packet declares (a codec's final frame is whole, the
    // container says how much of it is sound; AAC in MP4 ends so). The
    // others are kept whole, and so is the last where the cut is within
    // one tick of the container's clock: a container that times its packets
    // in milliseconds (Matroska) declares 23 ms for 1024 samples at 44.1 kHz.
    std::vector<StereoFrame> held, converted;
    size_t heldKept = 0;
    auto release = [&](bool last) {
        const size_t kept = last ? heldKept : held.size();
        if (kept == 0 || frames_.write(held.data(), kept)) return true;
        error = "cannot keep the decoded sound of " + shownName + " in a temporary file: " + std::strerror(errno);
        return false;
    };
    auto take = [&](const AVPacket* sent) {
        if (const int rc = avcodec_send_packet(&decoder, sent); rc < 0 && rc != AVERROR_EOF) {
            error = "cannot read " + shownName + ": damaged sound after " + std::to_string(sampleCount()) +
                    " samples (" + describeError(rc) + ")";
            return false;
        }
        while (true) {
            const int rc = avcodec_receive_frame(&decoder, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = "cannot read " + shownName + ": " + describeError(rc);
                return false;
            }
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
            const int64_t declared =
                av_rescale_q(frame->pkt_duration, timeBase, AVRational{1, static_cast<int>(rate_)});
            av_frame_unref(frame.get());
            if (!release(false)) return false;
            held.swap(converted);
            const int64_t tick = av_rescale_q_rnd(1, timeBase, AVRational{1, static_cast<int>(rate_)}, AV_ROUND_UP);
            heldKept = declared > 0 && static_cast<uint64_t>(declared + tick) < held.size()
                           ? static_cast<size_t>(declared)
                           : held.size();
        }
    };
    while (true) {
        const int rc = av_read_frame(&container, packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            error = "cannot read " + shownName + ": " + describeError(rc) + " (truncated or damaged file?)";
            return false;
        }
        const bool ours = packet->stream_index == stream;
        const bool ok = !ours || take(packet.get());
        av_packet_unref(packet.get());
        if (!ok) return false;
    }
    return take(nullptr) && release(true) && frames_.commit(error);
}

} // namespace

std::unique_ptr<InputClip> openMedia(const std::string& path, const std::string& shownName, std::string& error) {
    auto clip = std::make_unique<MediaClip>();
    if (!clip->open(path, shownName, error)) return nullptr;
    return clip;
}

} // namespace fxtools
