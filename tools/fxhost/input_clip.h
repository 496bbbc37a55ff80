// What fxhost reads, and which library reads it: libsndfile for the sound
// files whose length it knows (WAV, FLAC, AIFF, OGG, ... as they have always
// been read), FFmpeg's libraries for everything else — the sound track of a
// video, any container or codec FFmpeg decodes, and input of unknown length
// (a WAV streamed with 0xFFFFFFFF or 0 sizes, a FLAC without its total, any
// pipe), which is decoded to its end once and served from a spool.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "frame/runtime.h"
#include "host/bridge.h"

namespace fxtools {

// A video stream beside the sound: its frame rate, and where its container
// can be opened again to copy it.
struct VideoTrack {
    int rateNumerator = 0, rateDenominator = 1; // frames per second, as a fraction
    std::string codec;                          // "h264", for messages
    std::string container;                      // a path FFmpeg can open again
};

class InputClip : public host::ClipSource {
public:
    virtual int channels() const = 0;
    // Bits per sample of the stored data: 8, 16, 24, 32 (integer or float),
    // 64 (double); 16 for compressed data.
    virtual int bitsPerSample() const = 0;
    virtual std::optional<VideoTrack> video() const { return std::nullopt; }
    // "libsndfile" or "FFmpeg", for -v.
    virtual const char* library() const = 0;
    // Why the last read failed ("truncated or damaged: ..."), when known.
    virtual std::string readFailure() const { return {}; }

    // The name the libraries read it by: IN itself, or /dev/fd/N of the
    // descriptor below (for a picture, which reads IN again).
    std::string openedAs;
    // Standard input or a FIFO's copy (or standard input itself where it
    // can seek), kept open for as long as the clip reads it.
    std::shared_ptr<const int> descriptor;
};

// Opens IN ("-": standard input; it and any other IN that cannot seek, a
// FIFO or a pipe, is copied to an unnamed temporary file first); null with a
// one-line message when neither library reads it.
std::unique_ptr<InputClip> openInput(const std::string& path, std::string& error);

// A floating-point sample (full scale ±1) as the operators take it: scaled
// by 32768 (a float file made from 16-bit samples reads back as those
// samples), rounded to the nearest step, saturated; NaN reads as 0.
inline int16_t sampleFromUnit(double value) { return saturate16(std::nearbyint(value * 32768.0)); }

} // namespace fxtools
