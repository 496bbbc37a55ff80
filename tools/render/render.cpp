/*
 * Drives one operator run through the host and routes its output blocks to a FrameWriter,
 * measuring levels as they pass. render sets run options: the prepared callback fixes the output
 * extent and announces it to the writer, and the sink trims each block so nothing past that extent
 * is written. After the run, failures are checked in turn (write, source, prepare, action). A
 * short announced output is then padded with silence and the writer commits. measureLevels gives
 * exact integer peak, full-scale count and sum of squares per block, with an SSE2 path for four
 * frames per vector and a scalar tail.
 */
#include "render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "operator_catalog.h"

namespace fxtools {

BlockLevels measureLevels(const StereoFrame* frames, uint64_t count) {
    BlockLevels levels;
    uint64_t i = 0;
#if defined(__SSE2__)
    // Four frames per vector: the extremes of the 16-bit lanes, a count of
    // full-scale samples in 16-bit lanes (emptied before they could wrap),
    // and each frame's left² + right² from one multiply-add, an unsigned
    // 32-bit value (at most 2^31) widened into two 64-bit sums.
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(32767), bottom = _mm_set1_epi16(-32768);
    // The extremes start at zero; the peak is a magnitude, so zero never wins over a real sample
    // of either sign.
    __m128i highest = zero, lowest = zero, squares = zero;
    while (count - i >= 4) {
        // At most 32767 vectors per pass: each adds at most 1 to a 16-bit count lane, so the lanes
        // are emptied before they can wrap.
        const uint64_t vectors = std::min<uint64_t>((count - i) / 4, 32767);
        __m128i counts = zero;
        for (uint64_t k = 0; k < vectors; ++k, i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + i));
            highest = _mm_max_epi16(highest, v);
            lowest = _mm_min_epi16(lowest, v);
            // A compare sets matching lanes to -1, so subtracting the mask adds one for each
            // full-scale sample.
            counts = _mm_sub_epi16(counts, _mm_or_si128(_mm_cmpeq_epi16(v, top), _mm_cmpeq_epi16(v, bottom)));
            const __m128i pairs = _mm_madd_epi16(v, v);
            // Unpacking against zero zero-extends each 32-bit pair sum, so 2^31 (both channels at
            // -32768), which reads as negative when signed, adds as a positive 64-bit value.
            squares = _mm_add_epi64(squares, _mm_unpacklo_epi32(pairs, zero));
            squares = _mm_add_epi64(squares, _mm_unpackhi_epi32(pairs, zero));
        }
        alignas(16) int32_t countSums[4];
        // A multiply-add by ones sums adjacent 16-bit counts into four 32-bit lanes; every count
        // is at most 32767, so the signed reading is exact.
        _mm_store_si128(reinterpret_cast<__m128i*>(countSums), _mm_madd_epi16(counts, _mm_set1_epi16(1)));
        for (const int32_t n : countSums) levels.fullScale += static_cast<uint32_t>(n);
    }
    alignas(16) int16_t highs[8], lows[8];
    alignas(16) uint64_t squareSums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), highest);
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), lowest);
    _mm_store_si128(reinterpret_cast<__m128i*>(squareSums), squares);
    for (int lane = 0; lane < 8; ++lane)
        levels.peak = std::max({levels.peak, int32_t{highs[lane]}, -int32_t{lows[lane]}});
    levels.squares = squareSums[0] + squareSums[1];
#endif
    // Scalar tail: the last zero to three frames, or every frame when SSE2 is absent.
    for (; i < count; ++i)
        for (const int32_t s : {int32_t{frames[i].left}, int32_t{frames[i].right}}) {
            levels.peak = std::max(levels.peak, std::abs(s));
            levels.fullScale += s == 32767 || s == -32768 ? 1 : 0;
            // One sample squared is at most 32768² = 2^30, which fits in int32 before widening.
            levels.squares += static_cast<uint64_t>(s * s);
        }
    return levels;
}

RenderOutcome render(const RenderRequest& request) {
    RenderOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    FrameWriter& writer = *request.writer;

    const host::Module& module = *request.module;
    const uint64_t inputSamples = request.source->sampleCount();
    bool extentKnown = false;
    std::optional<OutputExtent> extent;
    bool writeFailed = false;
    double sumOfSquares = 0;

    // The extent is known once the operator has prepared (and announced its
    // length, if it does).
    auto knowExtent = [&](int64_t announced) {
        // Only the first call counts. The call after a clean run therefore computes the extent
        // only if the prepared callback never did.
        if (extentKnown) return;
        extent = outputLength(request.operatorName, inputSamples, request.controls, announced,
                              request.source->sampleRate(), request.framesPerSecond);
        extentKnown = true;
        // Without an extent the writer hears no length and the sink trims nothing.
        if (extent) writer.announce(extent->frames);
    };
    auto write = [&](const StereoFrame* frames, uint64_t count) {
        // Integer sums, exact; the squares join the double total once per block.
        const BlockLevels levels = measureLevels(frames, count);
        outcome.peak = std::max(outcome.peak, static_cast<double>(levels.peak));
        outcome.fullScale += levels.fullScale;
        sumOfSquares += static_cast<double>(levels.squares);
        // Levels are taken even for a block whose write then fails; an empty block is never passed
        // to the writer.
        if (count > 0 && !writer.write(frames, count)) {
            writeFailed = true;
            return false;
        }
        outcome.framesWritten += count;
        return true;
    };

    host::RunOptions options;
    options.framesPerSecond = request.framesPerSecond;
    options.outputBlockFrames = request.blockFrames;
    options.keepOutput = false;
    options.controls = request.controls;
    options.freshGenerator = true;
    options.prepared = knowExtent;
    options.sink = [&](const StereoFrame* frames, uint32_t count) {
        uint64_t take = count;
        // Frames left before the extent, clamped at zero. With an extent of 1000 and 900 written,
        // a block of 4096 gives take = 100, and later blocks take 0.
        if (extent) take = std::min<uint64_t>(take, extent->frames - std::min(extent->frames, outcome.framesWritten));
        return write(frames, take);
    };
    options.progress = request.progress;

    host::RunResult run = host::runClip(module, *request.source, options);
    auto writeError = [&] {
        const std::string why = writer.writeFailure();
        return "cannot write " + request.outputPath + ": " + (why.empty() ? std::string("the write failed") : why);
    };
    outcome.logs = run.logs;
    outcome.announcedFrames = run.announcedFrames;

    // A failed write is reported ahead of any other failure the run shows.
    if (writeFailed) {
        outcome.error = writeError();
    } else if (!run.hostError.empty()) {
        outcome.error = "cannot read the input: " + run.hostError + " (truncated or damaged file?)";
        outcome.sourceFailed = true;
    } else if (run.prepare != 0) {
        outcome.error = request.operatorName + " failed to prepare";
    } else if (run.failedAction != 0) {
        outcome.error = request.operatorName + " failed at video frame " + std::to_string(run.failedFrame);
    } else {
        // Normally the extent is already known from prepare; otherwise it is computed now from the
        // final announcement.
        knowExtent(run.announcedFrames);
        // An operator that announced a longer clip than it handed over ends in silence.
        if (extent && extent->padded && outcome.framesWritten < extent->frames) {
            // Padding goes through write, so it counts towards framesWritten and the levels. It
            // lowers rms but leaves the peak and the full-scale count unchanged.
            const std::vector<StereoFrame> silence(4096, StereoFrame{0, 0});
            while (outcome.framesWritten < extent->frames && !writeFailed)
                write(silence.data(), std::min<uint64_t>(silence.size(), extent->frames - outcome.framesWritten));
        }
        if (writeFailed) {
            outcome.error = writeError();
        } else if (outcome.framesWritten == 0) {
            // No empty success: nothing is committed.
            outcome.error = request.operatorName + ": the output would hold no sample (" +
                            (run.announcedFrames >= 0
                                 ? "it announces " + std::to_string(run.announcedFrames) + " video frames for this clip"
                                 : "this clip gives it none") +
                            "); a longer input or other settings would give some; nothing was written";
        } else {
            // On failure, commit fills outcome.error itself.
            outcome.ok = writer.commit(outcome.error);
        }
    }
    // The timing covers the whole run, whether it failed or not.
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Divides by two samples per frame; with nothing written, rms stays 0 and no division by zero
    // occurs.
    if (outcome.framesWritten > 0) outcome.rms = std::sqrt(sumOfSquares / (2.0 * outcome.framesWritten));
    return outcome;
}

} // namespace fxtools
