#include "render.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "operator_catalog.h"
#include "sound_file.h"

namespace fxtools {

namespace {

void drawProgress(uint32_t done, uint32_t total) {
    const int width = 40;
    const int filled = static_cast<int>(static_cast<uint64_t>(done) * width / std::max<uint32_t>(total, 1));
    std::fprintf(stderr, "\r[%.*s%*s] %3u%% frame %u/%u", filled, "########################################",
                 width - filled, "", static_cast<unsigned>(uint64_t{done} * 100 / std::max<uint32_t>(total, 1)),
                 done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

RenderOutcome render(const RenderRequest& request) {
    RenderOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    WavWriter writer;
    if (!writer.open(request.outputPath, request.source->sampleRate(), outcome.error)) return outcome;

    const fxhost::Module& module = *request.module;
    const uint64_t inputSamples = request.source->sampleCount();
    bool limitKnown = false;
    std::optional<uint64_t> limit;
    int64_t announced = -1;
    bool writeFailed = false;
    double sumOfSquares = 0;

    fxhost::RunOptions options;
    options.framesPerSecond = request.framesPerSecond;
    options.outputBlockFrames = request.blockFrames;
    options.keepOutput = false;
    options.sink = [&](const StereoFrame* frames, uint32_t count) {
        if (!limitKnown) {
            if (const fxhost::BridgeSession* session = fxhost::bridgeCurrentSession()) announced = session->announcedFrames;
            limit = outputLength(request.operatorName, inputSamples, module, announced, request.source->sampleRate(),
                                 request.framesPerSecond);
            limitKnown = true;
        }
        uint64_t take = count;
        if (limit) take = std::min<uint64_t>(take, *limit > outcome.framesWritten ? *limit - outcome.framesWritten : 0);
        for (uint64_t i = 0; i < take; ++i) {
            outcome.peak = std::max({outcome.peak, std::abs(double(frames[i].left)), std::abs(double(frames[i].right))});
            sumOfSquares += double(frames[i].left) * frames[i].left + double(frames[i].right) * frames[i].right;
        }
        if (take > 0 && !writer.write(frames, take)) {
            writeFailed = true;
            return false;
        }
        outcome.framesWritten += take;
        return true;
    };
    if (request.showProgress) options.progress = drawProgress;

    fxhost::RunResult run = fxhost::runClip(module, *request.source, options);
    outcome.logs = run.logs;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (outcome.framesWritten > 0) outcome.rms = std::sqrt(sumOfSquares / (2.0 * outcome.framesWritten));

    if (writeFailed) {
        outcome.error = "cannot write " + request.outputPath + " (disk full?)";
    } else if (!run.hostError.empty()) {
        outcome.error = "cannot read the input: " + run.hostError + " (truncated or damaged file?)";
    } else if (run.prepare != 0) {
        outcome.error = request.operatorName + " failed to prepare";
    } else if (run.failedAction != 0) {
        outcome.error = request.operatorName + " failed at video frame " + std::to_string(run.failedFrame);
    } else {
        outcome.ok = writer.commit(outcome.error);
    }
    return outcome;
}

} // namespace fxtools
