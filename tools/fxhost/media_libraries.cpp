/*
 * Helpers shared by the media input and output: FFmpeg's error text, its log silenced once, a
 * container opened with damaged data treated as errors, and video told apart from cover pictures.
 */
#include "media_libraries.h"

namespace fxtools {

std::string describeError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietLibraries() {
    // A function-local static runs its initializer only once, even when called from several
    // threads.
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
    av_dict_set(&options, "err_detect", "crccheck+explode", 0);
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (const int rc = opened; rc < 0) {
        error = describeError(rc);
        return nullptr;
    }
    // The container is owned only after a successful open; from here any early return closes it.
    InputPointer input(context);
    if (const int rc = avformat_find_stream_info(context, nullptr); rc < 0) {
        error = describeError(rc);
        return nullptr;
    }
    return input;
}

bool isVideo(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

} // namespace fxtools
