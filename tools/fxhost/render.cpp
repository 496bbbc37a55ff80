#include "render.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "operator_catalog.h"

namespace fxtools {

namespace {

void drawProgress(uint32_t done, uint32_t total) {
    const int width = 40;
    const int filled = static_cast<int>(static_cast<uint64_t>(done) * width / std::max<uint32_t>(total, 1));
    std::fprintf(stderr, "\r[%.*s%*s] %3u%% frame %u/%u", filled, "########################################",
                 width - filled, "", static_cast<unsigned>(uint64_t{done} * 100 / std::max<uint32_t>(total, 1)), done,
                 total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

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
        if (extentKnown) return;
        extent = outputLength(request.operatorName, inputSamples, module, announced, request.source->sampleRate(),
                              request.framesPerSecond);
        extentKnown = true;
    };
    auto write = [&](const StereoFrame* frames, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            outcome.peak =
                std::max({outcome.peak, std::abs(double(frames[i].left)), std::abs(double(frames[i].right))});
            sumOfSquares += double(frames[i].left) * frames[i].left + double(frames[i].right) * frames[i].right;
        }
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
        if (extent) take = std::min<uint64_t>(take, extent->frames - std::min(extent->frames, outcome.framesWritten));
        return write(frames, take);
    };
    if (request.showProgress) options.progress = drawProgress;

    fxhost::RunResult run = fxhost::runClip(module, *request.source, options);
    outcome.logs = run.logs;

    if (writeFailed) {
        outcome.error = "cannot write " + request.outputPath + " (disk full?)";
    } else if (!run.hostError.empty()) {
        outcome.error = "cannot read the input: " + run.hostError + " (truncated or damaged file?)";
    } else if (run.prepare != 0) {
        outcome.error = request.operatorName + " failed to prepare";
    } else if (run.failedAction != 0) {
        outcome.error = request.operatorName + " failed at video frame " + std::to_string(run.failedFrame);
    } else {
        knowExtent(run.announcedFrames);
        // An operator that announced a longer clip than it handed over ends in silence.
        if (extent && extent->padded && outcome.framesWritten < extent->frames) {
            const std::vector<StereoFrame> silence(4096, StereoFrame{0, 0});
            while (outcome.framesWritten < extent->frames && !writeFailed)
                write(silence.data(), std::min<uint64_t>(silence.size(), extent->frames - outcome.framesWritten));
        }
        if (writeFailed) {
            outcome.error = "cannot write " + request.outputPath + " (disk full?)";
        } else {
            outcome.ok = writer.commit(outcome.error);
        }
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (outcome.framesWritten > 0) outcome.rms = std::sqrt(sumOfSquares / (2.0 * outcome.framesWritten));
    return outcome;
}

} // namespace fxtools
