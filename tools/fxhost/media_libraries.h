// What the media module's input and output share of FFmpeg's libraries:
// their objects, each freed by its own call, their error texts, and a
// container opened for reading.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace fxtools {

// FFmpeg's objects, each freed by its own call.
struct InputDeleter {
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

// FFmpeg's text for an error code.
std::string describeError(int code);

// FFmpeg reports through fxhost's own one-line messages, not its log.
void quietLibraries();

// `path` opened and its streams found, damaged pages and packets taken as
// errors; null with FFmpeg's message.
InputPointer openContainer(const std::string& path, std::string& error);

// Whether a stream is what a person would call the video: not a cover picture.
bool isVideo(const AVStream& stream);

} // namespace fxtools
