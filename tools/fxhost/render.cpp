/*
 * Runs one clip through an operator with fxhost::runClip and passes each block it hands over
 * through a sink. The sink trims the block to the expected output extent, gathers peak, full-scale
 * and squared-sample totals, and forwards it to the request's FrameWriter. The extent is worked
 * out once, on the first block or after the run, from the operator's announced length. After the
 * run, failures are ranked (write, input, prepare, action), and a padded extent is filled with
 * silence. The writer is committed only when at least one frame was written.
 */
#include "render.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "operator_catalog.h"

namespace fxtools {

RenderOutcome render(const RenderRequest& request) {
    RenderOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    FrameWriter& writer = *request.writer;

    const fxhost::Module& module = *request.module;
    const uint64_t inputSamples = request.source->sampleCount();
    bool extentKnown = false;
    std::optional<OutputExtent> extent;
    bool writeFailed = false;
    double sumOfSquares = 0;

    // The extent is known once the operator has prepared (and announced).
    auto knowExtent = [&](int64_t announced) {
        // The first call fixes the extent, so an announcement seen at the first sink block wins
        // over the run's final announcedFrames.
        if (extentKnown) return;
        // -1 as `announced` stands for no announcement; when no extent results, blocks are neither
        // trimmed nor padded.
        extent = outputLength(request.operatorName, inputSamples, module, announced, request.source->sampleRate(),
                              request.framesPerSecond);
        extentKnown = true;
    };
    auto write = [&](const StereoFrame* frames, uint64_t count) {
        // Integer sums, exact and cheap; the squares join the double total
        // once per block.
        int32_t peak = static_cast<int32_t>(outcome.peak);
        uint64_t fullScale = 0;
        int64_t squares = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const int32_t left = frames[i].left, right = frames[i].right;
            peak = std::max({peak, std::abs(left), std::abs(right)});
            // Counts samples pinned at either 16-bit limit, per channel, so each frame adds 0, 1
            // or 2.
            fullScale += (left == 32767 || left == -32768 ? 1 : 0) + (right == 32767 || right == -32768 ? 1 : 0);
            // Each square fits an int (32768² = 1073741824), but a block's total needs 64 bits: a
            // full-scale 4096-frame block sums to about 8.8e12.
            squares += int64_t{left * left} + right * right;
        }
        outcome.peak = peak;
        outcome.fullScale += fullScale;
        sumOfSquares += static_cast<double>(squares);
        // Statistics include frames the writer then rejects; a count trimmed to 0 skips the writer
        // but still returns true, so the run goes on.
        if (count > 0 && !writer.write(frames, count)) {
            writeFailed = true;
            return false;
        }
        outcome.framesWritten += count;
        return true;
    };

    fxhost::RunOptions options;
    options.framesPerSecond = request.framesPerSecond;
    options.outputBlockFrames = request.blockFrames;
    options.keepOutput = false;
    options.sink = [&](const StereoFrame* frames, uint32_t count) {
        const fxhost::BridgeSession* session = fxhost::bridgeCurrentSession();
        knowExtent(session != nullptr ? session->announcedFrames : -1);
        uint64_t take = count;
        // Takes only what the extent still allows: with an extent of 10000 and 9000 written, a
        // 4096-frame block gives 1000, and later blocks give 0. The inner min keeps the
        // subtraction from wrapping below zero.
        if (extent) take = std::min<uint64_t>(take, extent->frames - std::min(extent->frames, outcome.framesWritten));
        return write(frames, take);
    };
    options.progress = request.progress;

    fxhost::RunResult run = fxhost::runClip(module, *request.source, options);
    outcome.logs = run.logs;
    outcome.announcedFrames = run.announcedFrames;

    // A write failure is reported ahead of any error the run itself returns.
    if (writeFailed) {
        outcome.error = "cannot write " + request.outputPath + " (disk full?)";
    } else if (!run.hostError.empty()) {
        outcome.error = "cannot read the input: " + run.hostError + " (truncated or damaged file?)";
    } else if (run.prepare != 0) {
        outcome.error = request.operatorName + " failed to prepare";
    } else if (run.failedAction != 0) {
        outcome.error = request.operatorName + " failed at video frame " + std::to_string(run.failedFrame);
    } else {
        // When no block ever reached the sink, the extent is fixed here from the run's final
        // announcement.
        knowExtent(run.announcedFrames);
        // An operator that announced a longer clip than it handed over ends in silence.
        if (extent && extent->padded && outcome.framesWritten < extent->frames) {
            const std::vector<StereoFrame> silence(4096, StereoFrame{0, 0});
            // Pads in pieces of at most 4096 frames and stops at a write failure: with an extent
            // of 10000 and 3000 written, it writes 4096 and then 2904.
            while (outcome.framesWritten < extent->frames && !writeFailed)
                write(silence.data(), std::min<uint64_t>(silence.size(), extent->frames - outcome.framesWritten));
        }
        if (writeFailed) {
            outcome.error = "cannot write " + request.outputPath + " (disk full?)";
        } else if (outcome.framesWritten == 0) {
            // No empty success: nothing is committed.
            outcome.error = request.operatorName + ": the output would hold no sample (" +
                            (run.announcedFrames >= 0
                                 ? "it announces " + std::to_string(run.announcedFrames) + " video frames for this clip"
                                 : "this clip gives it none") +
                            "); a longer input or other settings would give some; nothing was written";
        } else {
            // Only a non-empty, fully written output is committed; commit's own failure text lands
            // in outcome.error.
            outcome.ok = writer.commit(outcome.error);
        }
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // RMS is taken over both channels' samples: 1000 frames at a constant ±1000 give 2e9 / 2000 =
    // 1e6, whose square root is 1000.
    if (outcome.framesWritten > 0) outcome.rms = std::sqrt(sumOfSquares / (2.0 * outcome.framesWritten));
    return outcome;
}

} // namespace fxtools
