// The media module's output: the container an output's name asks for, with
// the input's video streams copied packet for packet and the rendered sound
// encoded beside them (16-bit PCM where the container holds it, otherwise
// its own codec).
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "media_file.h"
#include "media_libraries.h"

namespace fxtools {

namespace {

// A lossy codec's bit rate: transparent for stereo in every codec a
// container picks by default (AAC, Opus, Vorbis, MP3, AC-3).
constexpr int64_t kLossyBitRate = 256000;
// Samples per encoded frame for codecs that take any number.
constexpr int kPcmFrameSamples = 4096;

// The encoder chosen for the sound track and whether its codec is lossy. The lossy flag sets the
// fixed bit rate and the "at 256 kb/s" text. A null encoder means the container offers no sound
// codec that can be encoded here.
struct SoundCodec {
    const AVCodec* encoder = nullptr;
    bool lossy = false;
};

// 16-bit PCM where the container holds it, otherwise its own sound codec.
SoundCodec soundCodecFor(const AVOutputFormat& format) {
    // Little-endian PCM is tried before big-endian. Only a definite 1 from avformat_query_codec
    // counts, so a muxer that answers "unknown" with a negative value falls through to its default
    // sound codec.
    for (const AVCodecID pcm : {AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE})
        if (avformat_query_codec(&format, pcm, FF_COMPLIANCE_NORMAL) == 1) return {avcodec_find_encoder(pcm), false};
    // A container that takes no PCM and has no default sound codec gives an empty SoundCodec.
    // mediaOutputFor reports that as a container that holds no sound.
    if (format.audio_codec == AV_CODEC_ID_NONE) return {};
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(format.audio_codec);
    return {avcodec_find_encoder(format.audio_codec),
            descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0};
}

// The encoder's rate nearest above `rate` when it takes only some rates.
int encoderRate(const AVCodec& encoder, int rate) {
    if (encoder.supported_samplerates == nullptr) return rate;
    // Scans the zero-terminated list for the smallest rate above and the largest below. For 44100
    // with {32000, 48000, 96000} the answer is 48000; for 192000 with {48000, 96000} nothing is
    // above, so the answer is 96000.
    int above = 0, below = 0;
    for (const int* r = encoder.supported_samplerates; *r != 0; ++r) {
        if (*r == rate) return rate;
        if (*r > rate && (above == 0 || *r < above)) above = *r;
        if (*r < rate) below = std::max(below, *r);
    }
    return above != 0 ? above : below;
}

AVSampleFormat encoderFormat(const AVCodec& encoder) {
    // The encoder's first listed format is used only when it takes neither interleaved nor planar
    // 16-bit. In that case the resampler set up in open() converts the width as well.
    if (encoder.sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = encoder.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) return *f;
    return encoder.sample_fmts[0];
}

// "AAC at 256 kb/s": the codec's short name, before its explanation.
std::string soundText(const SoundCodec& codec, uint32_t inputRate) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.encoder->id);
    // The long name is preferred, cut at " (", so a name like "AAC (Advanced Audio Coding)" shows
    // as "AAC". The encoder's short name is used when no long name exists.
    std::string name =
        descriptor != nullptr && descriptor->long_name != nullptr ? descriptor->long_name : codec.encoder->name;
    name = name.substr(0, name.find(" ("));
    std::string text =
        codec.lossy ? name + " at " + std::to_string(kLossyBitRate / 1000) + " kb/s" : std::string("16-bit PCM");
    // This is the same rate choice open() makes, so the text names the rate the file really gets.
    // For example, 44100 in, with an encoder that takes only 48000, adds ", resampled to 48000
    // Hz".
    const int rate = encoderRate(*codec.encoder, static_cast<int>(inputRate));
    if (rate != static_cast<int>(inputRate)) text += ", resampled to " + std::to_string(rate) + " Hz";
    return text;
}

} // namespace

bool mediaContainerNamed(const std::string& path) {
    quietLibraries();
    // "-" never counts as a container name. AVFMT_NOFILE muxers do their own I/O, so they could
    // not write through the descriptor MediaWriter gives them; they are rejected.
    const AVOutputFormat* format = path == "-" ? nullptr : av_guess_format(nullptr, path.c_str(), nullptr);
    return format != nullptr && (format->flags & AVFMT_NOFILE) == 0;
}

// Both checks and plans. MediaWriter::open calls it again, so the writer takes exactly the choices
// that were described to the user.
std::optional<MediaOutput> mediaOutputFor(const std::string& path, const InputClip& input, std::string& error) {
    quietLibraries();
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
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
    // The extension is lowercased so that ".M4A" is treated like ".m4a".
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool forSound = (format->mime_type != nullptr && std::string(format->mime_type).starts_with("audio/")) ||
                          extension == ".m4a" || extension == ".m4b";
    const bool holdsVideo = format->video_codec != AV_CODEC_ID_NONE && !forSound;
    if (const auto video = input.video(); video && holdsVideo) {
        // The input's codec name is looked up among FFmpeg's descriptors, and an unknown name
        // becomes AV_CODEC_ID_NONE. Only a definite 0 refuses. A negative "unknown" answer lets
        // the copy go ahead and leaves the question to the muxer when the header is written.
        const AVCodecDescriptor* videoCodec = avcodec_descriptor_get_by_name(video->codec.c_str());
        const AVCodecID id = videoCodec != nullptr ? videoCodec->id : AV_CODEC_ID_NONE;
        if (avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 0) {
            error = path + ": a " + format->name + " file cannot hold the input's " + video->codec +
                    " video (.mkv holds any)";
            return std::nullopt;
        }
        // copiesVideo tells MediaWriter::open to reopen the input's container and copy its video
        // streams.
        output.copiesVideo = true;
    }
    return output;
}

namespace {

// Writes OUT: the input's video streams copied, the frames handed to it
// encoded as its sound track, all interleaved as they come, into `file`'s
// descriptor; commit completes it, and the caller places it.
class MediaWriter : public FrameWriter {
public:
    // Must succeed before write or commit is called. openMediaWriter drops a writer whose open
    // failed.
    bool open(const OutputFile& file, const InputClip& input, uint32_t sampleRate, std::string& error);
    bool write(const StereoFrame* frames, uint64_t count) override;
    bool commit(std::string& error) override;
    std::string writeFailure() const override;

    // avformat_free_context does not free a caller-supplied pb, so the AVIO buffer and context are
    // freed here. io_->buffer is freed rather than the first allocation, because FFmpeg may
    // replace the buffer. The descriptor is not closed: it stays the OutputFile's.
    ~MediaWriter() override {
        if (output_ != nullptr) avformat_free_context(output_);
        if (io_ != nullptr) av_freep(&io_->buffer);
        avio_context_free(&io_);
    }

private:
    // FFmpeg writes the output through our descriptor of it: a file created
    // exclusively, not one opened again by name.
    bool openDescriptor() {
        constexpr int kBytes = 65536;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBytes));
        if (buffer == nullptr) return false;
        // A write-only context (write flag 1, no read callback). `this` is passed as opaque so
        // that both callbacks reach fd_.
        io_ = avio_alloc_context(
            buffer, kBytes, 1, this, nullptr,
            [](void* opaque, auto* bytes, int count) {
                const int to = static_cast<MediaWriter*>(opaque)->fd_;
                // Loops over short writes and retries on EINTR. A zero or failed write returns a
                // negative AVERROR, which FFmpeg records in io_->error, where commit and
                // writeFailure find it.
                for (int done = 0; done < count;) {
                    const ssize_t n = ::write(to, bytes + done, static_cast<size_t>(count - done));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return AVERROR(errno != 0 ? errno : EIO);
                    done += static_cast<int>(n);
                }
                return count;
            },
            [](void* opaque, int64_t offset, int whence) -> int64_t {
                const int to = static_cast<MediaWriter*>(opaque)->fd_;
                // AVSEEK_SIZE asks for the file's size, which is answered from fstat. Other
                // requests go to lseek after the AVSEEK_FORCE bit is stripped, because lseek knows
                // only SEEK_SET, SEEK_CUR and SEEK_END.
                if (whence == AVSEEK_SIZE) {
                    struct stat status {};
                    return fstat(to, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
                }
                const off_t at = lseek(to, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
                return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
            });
        if (io_ == nullptr) {
            // No AVIO context owns the buffer yet, so it is freed here.
            av_free(buffer);
            return false;
        }
        // Set before avformat_write_header, so the header and everything after it go through the
        // descriptor.
        output_->pb = io_;
        return true;
    }

    // The next video packet of the input, held until its turn; false at its end.
    bool nextVideo() {
        // Holds at most one packet. Packets of streams that are not copied (outputOf_ is -1) are
        // dropped, and reading stops at the first packet of a copied stream or at the input's end.
        while (!videoHeld_ && !videoEnded_) {
            if (av_read_frame(source_.get(), video_.get()) < 0) {
                videoEnded_ = true;
                break;
            }
            const int target = outputOf_[static_cast<size_t>(video_->stream_index)];
            if (target < 0) {
                av_packet_unref(video_.get());
                continue;
            }
            const AVStream* in = source_->streams[video_->stream_index];
            // The container's start is subtracted so that copied video begins at 0. For example, a
            // start of 1.4 s in a stream with a 1/90000 time base removes 126000 ticks.
            const int64_t shift = shiftOf_[static_cast<size_t>(video_->stream_index)];
            if (video_->pts != AV_NOPTS_VALUE) video_->pts -= shift;
            if (video_->dts != AV_NOPTS_VALUE) video_->dts -= shift;
            // The packet is rescaled to the output stream's time base, which the muxer may have
            // changed from the input's at header time. pos is reset because the input's byte
            // position means nothing in the new file.
            av_packet_rescale_ts(video_.get(), in->time_base, output_->streams[target]->time_base);
            video_->stream_index = target;
            video_->pos = -1;
            videoHeld_ = true;
        }
        return videoHeld_;
    }

    // Writes the input's video packets that come before `until` (in the
    // sound stream's time base; null: all that are left).
    bool copyVideoBefore(const int64_t* until) {
        while (nextVideo()) {
            const AVStream* target = output_->streams[video_->stream_index];
            const int64_t at = video_->dts != AV_NOPTS_VALUE ? video_->dts : video_->pts;
            // The held packet's dts (its pts if it has no dts) is compared with `until` across the
            // two time bases. A later packet stays held for a later sound packet, while a packet
            // with no timestamp at all is written at once.
            if (until != nullptr && at != AV_NOPTS_VALUE &&
                av_compare_ts(at, target->time_base, *until, sound_->time_base) > 0)
                return true;
            // Cleared before writing, because av_interleaved_write_frame takes the packet's
            // contents whether or not it succeeds.
            videoHeld_ = false;
            if (av_interleaved_write_frame(output_, video_.get()) < 0) return false;
        }
        return true;
    }

    // Sends one frame (null: the end) to the encoder and writes what it gives.
    bool encode(AVFrame* samples) {
        // Sending a null frame starts the flush. Receiving then runs until EAGAIN (more input
        // needed) or EOF (fully flushed).
        if (avcodec_send_frame(encoder_.get(), samples) < 0) return false;
        while (true) {
            const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            // soundStart_ is in the encoder's time base, so it is added before rescaling. This
            // keeps the sound at its original offset from the video.
            if (packet_->pts != AV_NOPTS_VALUE) packet_->pts += soundStart_;
            if (packet_->dts != AV_NOPTS_VALUE) packet_->dts += soundStart_;
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, sound_->time_base);
            packet_->stream_index = sound_->index;
            const int64_t at = packet_->dts;
            // Video due before this sound packet is written first, so the muxer receives both
            // streams roughly in time order.
            if (!copyVideoBefore(&at) || av_interleaved_write_frame(output_, packet_.get()) < 0) return false;
        }
    }

    // Encodes whole frames from the FIFO (and, at the end, what is left).
    bool drain(bool end) {
        // Without `end`, only whole frames are encoded. With frameSamples_ 1024 and 2500 samples
        // queued, two frames go out and 452 wait. At the end those 452 go out too, padded to 1024
        // when padLastFrame_ is set.
        while (av_audio_fifo_size(fifo_.get()) >= (end ? 1 : frameSamples_)) {
            const int n = std::min(frameSamples_, av_audio_fifo_size(fifo_.get()));
            const int size = padLastFrame_ ? frameSamples_ : n;
            av_frame_unref(frame_.get());
            frame_->nb_samples = size;
            frame_->format = encoder_->sample_fmt;
            frame_->sample_rate = encoder_->sample_rate;
            if (av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout) < 0 ||
                av_frame_get_buffer(frame_.get(), 0) < 0 ||
                av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), n) != n)
                return false;
            if (size > n) // an encoder that takes only whole frames ends in silence
                av_samples_set_silence(frame_->data, n, size - n, 2, encoder_->sample_fmt);
            // pts counts samples in the encoder's 1/rate time base, and padded samples advance it
            // as well.
            frame_->pts = nextPts_;
            nextPts_ += size;
            if (!encode(frame_.get())) return false;
        }
        return true;
    }

    // Converts 16-bit stereo (null: the resampler's last samples) into the
    // encoder's format and rate, into the FIFO.
    bool convert(const StereoFrame* frames, int count) {
        // swr_get_out_samples bounds what this call can produce, including samples the resampler
        // holds back. A null `frames` with count 0 drains that held-back remainder.
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room < 0) return false;
        const int bytes = av_get_bytes_per_sample(encoder_->sample_fmt);
        const int planesCount = av_sample_fmt_is_planar(encoder_->sample_fmt) ? 2 : 1;
        // An interleaved format needs both channels in one plane, while a planar one needs a plane
        // per channel. For room 4096: S16 needs 16384 bytes in one plane, and FLTP needs two
        // planes of 16384. The max with 1 keeps data() non-null when room is 0.
        const size_t planeBytes = static_cast<size_t>(room) * bytes * (planesCount == 1 ? 2 : 1);
        planeMemory_.resize(static_cast<size_t>(planesCount));
        planes_.resize(static_cast<size_t>(planesCount));
        for (int p = 0; p < planesCount; ++p) {
            planeMemory_[static_cast<size_t>(p)].resize(std::max<size_t>(planeBytes, 1));
            planes_[static_cast<size_t>(p)] = planeMemory_[static_cast<size_t>(p)].data();
        }
        const auto* in = reinterpret_cast<const uint8_t*>(frames);
        const int made = swr_convert(resampler_.get(), planes_.data(), room, frames != nullptr ? &in : nullptr,
                                     frames != nullptr ? count : 0);
        return made >= 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes_.data()), made) == made;
    }

    std::string path_;
    int fd_ = -1; // the output file's descriptor, written through `io_`
    AVIOContext* io_ = nullptr;
    AVFormatContext* output_ = nullptr;
    InputPointer source_; // the input's container, for its video
    // For each input stream, the index of its copy in the output, or -1 when it is not copied.
    std::vector<int> outputOf_;
    std::vector<int64_t> shiftOf_; // per input stream: its start, subtracted
    PacketPointer video_{av_packet_alloc()}, packet_{av_packet_alloc()};
    // videoEnded_ starts true, so a writer that copies no video never reads from source_.
    bool videoHeld_ = false, videoEnded_ = true;
    CodecPointer encoder_;
    AVStream* sound_ = nullptr;
    ResamplerPointer resampler_;
    FifoPointer fifo_;
    FramePointer frame_{av_frame_alloc()};
    // Replaced in open() by the encoder's frame size when that size is fixed.
    int frameSamples_ = kPcmFrameSamples;
    int64_t nextPts_ = 0;
    int64_t soundStart_ = 0; // where the sound begins on the video's time line, in the encoder's time base
    bool padLastFrame_ = false;
    // The plane pointers and their storage are reused on each convert call, resized as needed.
    std::vector<uint8_t*> planes_;
    std::vector<std::vector<uint8_t>> planeMemory_;
    // Sticky: after the first failed write, later writes do nothing and commit fails.
    bool failed_ = false;
};

bool MediaWriter::open(const OutputFile& file, const InputClip& input, uint32_t sampleRate, std::string& error) {
    const std::string& path = file.path();
    std::optional<MediaOutput> plan = mediaOutputFor(path, input, error);
    if (!plan) return false;
    path_ = path;
    fd_ = file.descriptor();
    auto failed = [&](const std::string& why) {
        error = "cannot write " + path + ": " + why;
        return false;
    };
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    // The format is guessed from the requested path and passed in explicitly. Nothing is opened by
    // name: the output's pb is set later from the descriptor.
    if (avformat_alloc_output_context2(&output_, format, nullptr, file.name().c_str()) < 0)
        return failed("cannot set up the container");

    // The input's video streams, copied as they are, timed from its start.
    const std::optional<VideoTrack> video = input.video();
    if (plan->copiesVideo && video) {
        std::string why;
        // The input's container is opened again for its packets, so its read position does not
        // depend on the sound being read from the input.
        source_ = openContainer(video->container, why);
        if (!source_) return failed("cannot read the input's video again (" + why + ")");
        // The container's start is in AV_TIME_BASE units. It is rescaled into each stream's own
        // time base as that stream's shift.
        const int64_t start = source_->start_time != AV_NOPTS_VALUE ? source_->start_time : 0;
        for (unsigned i = 0; i < source_->nb_streams; ++i) {
            const AVStream* in = source_->streams[i];
            shiftOf_.push_back(av_rescale_q(start, AV_TIME_BASE_Q, in->time_base));
            const bool copied = isVideo(*in);
            // Output indices follow the order in which streams are added. Copied video gets 0, 1,
            // … and the sound stream is added after all of them.
            outputOf_.push_back(copied ? static_cast<int>(output_->nb_streams) : -1);
            if (!copied) continue;
            AVStream* out = avformat_new_stream(output_, nullptr);
            if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
                return failed("cannot copy the video stream");
            // The tag is cleared so the output muxer picks its own; the input's tag need not be
            // valid in another container.
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
            out->avg_frame_rate = in->avg_frame_rate;
            out->r_frame_rate = in->r_frame_rate;
            out->sample_aspect_ratio = in->sample_aspect_ratio;
            out->disposition = in->disposition;
            av_dict_copy(&out->metadata, in->metadata, 0);
        }
        // The sound keeps its place on the video's time line.
        const int sound = av_find_best_stream(source_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (sound >= 0 && source_->streams[sound]->start_time != AV_NOPTS_VALUE) {
            const AVStream* in = source_->streams[sound];
            // The sound's start relative to the shifted video start is first expressed in
            // 1/sampleRate. After the encoder is set up it is rescaled once more into the
            // encoder's time base. For example, 960 ticks of 1/48000 stays 960 at 48000 Hz.
            soundStart_ = in->start_time - shiftOf_[static_cast<size_t>(sound)];
            soundStart_ = av_rescale_q(soundStart_, in->time_base, AVRational{1, static_cast<int>(sampleRate)});
        }
        videoEnded_ = false;
    }

    // The sound: 16-bit PCM where the container holds it, else its codec.
    const SoundCodec codec = soundCodecFor(*format);
    encoder_.reset(avcodec_alloc_context3(codec.encoder));
    sound_ = avformat_new_stream(output_, nullptr);
    if (!encoder_ || sound_ == nullptr) return failed("cannot set up the sound's encoder");
    AVCodecContext& encoder = *encoder_;
    // This is the same rate soundText reported to the user.
    encoder.sample_rate = encoderRate(*codec.encoder, static_cast<int>(sampleRate));
    encoder.sample_fmt = encoderFormat(*codec.encoder);
    av_channel_layout_default(&encoder.ch_layout, 2);
    // A 1/rate time base makes every pts a sample count, which drain relies on.
    encoder.time_base = AVRational{1, encoder.sample_rate};
    if (codec.lossy) encoder.bit_rate = kLossyBitRate;
    // Muxers that want codec setup in their header get it from the encoder's extradata instead of
    // in-band.
    if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int rc = avcodec_open2(&encoder, codec.encoder, nullptr); rc < 0)
        return failed("cannot open the " + std::string(codec.encoder->name) + " encoder (" + describeError(rc) + ")");
    if (avcodec_parameters_from_context(sound_->codecpar, &encoder) < 0)
        return failed("cannot set up the sound stream");
    // This is only a suggestion: the muxer may change it when writing the header, which is why
    // encode rescales every packet.
    sound_->time_base = encoder.time_base;
    soundStart_ = av_rescale_q(soundStart_, AVRational{1, static_cast<int>(sampleRate)}, encoder.time_base);
    // Encoders with a fixed frame size get exactly that many samples per frame. Those without
    // AV_CODEC_CAP_SMALL_LAST_FRAME also get a padded last frame.
    if (encoder.frame_size > 0 && (codec.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0) {
        frameSamples_ = encoder.frame_size;
        padLastFrame_ = (codec.encoder->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0;
    }

    SwrContext* resampler = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Converts from interleaved 16-bit stereo at the render's rate into the encoder's layout,
    // sample format and rate.
    if (swr_alloc_set_opts2(&resampler, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate, &stereo,
                            AV_SAMPLE_FMT_S16, static_cast<int>(sampleRate), 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
        swr_free(&resampler);
        return failed("cannot set up the sound's conversion");
    }
    resampler_.reset(resampler);
    // Sized initially for one frame; av_audio_fifo_write grows the FIFO as more is queued.
    fifo_.reset(av_audio_fifo_alloc(encoder.sample_fmt, 2, frameSamples_));
    if (!fifo_) return failed("out of memory");

    if (!openDescriptor()) return failed("out of memory");
    // The header is written only after pb is attached, so it goes to the descriptor as well.
    if (const int rc = avformat_write_header(output_, nullptr); rc < 0) return failed(describeError(rc));
    return true;
}

bool MediaWriter::write(const StereoFrame* frames, uint64_t count) {
    for (uint64_t done = 0; done < count && !failed_;) {
        // Works in chunks of at most 65536 frames, which keeps the count within the int that
        // convert takes and bounds the plane buffers.
        const auto n = static_cast<int>(std::min<uint64_t>(count - done, 65536));
        failed_ = !convert(frames + done, n) || !drain(false);
        done += static_cast<uint64_t>(n);
    }
    return !failed_;
}

bool MediaWriter::commit(std::string& error) {
    // The order matters: drain the resampler, encode what is left (padded), flush the encoder,
    // copy the remaining video, then write the trailer. The && stops at the first step that fails.
    const bool written = !failed_ && convert(nullptr, 0) && drain(true) && encode(nullptr) &&
                         copyVideoBefore(nullptr) && av_write_trailer(output_) == 0;
    // Flushing pushes buffered bytes to the descriptor, so io_->error also covers them. An I/O
    // error fails the commit even when every call above reported success.
    if (io_ != nullptr) avio_flush(io_);
    if (!written || (io_ != nullptr && io_->error < 0)) {
        const std::string why = writeFailure();
        error = "cannot write " + path_ + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

std::string MediaWriter::writeFailure() const {
    // Only I/O errors have a text. Other failures leave it empty, and the message is then just
    // "cannot write PATH".
    return io_ != nullptr && io_->error < 0 ? describeError(io_->error) : std::string();
}

} // namespace

std::unique_ptr<FrameWriter> openMediaWriter(const OutputFile& file, const InputClip& input, uint32_t sampleRate,
                                             std::string& error) {
    // The writer uses the OutputFile's descriptor but does not close it; placing the file stays
    // with the caller.
    auto writer = std::make_unique<MediaWriter>();
    if (!writer->open(file, input, sampleRate, error)) return nullptr;
    return writer;
}

} // namespace fxtools
