// fxhost render IN OUT CHAIN: one file through every stage of a chain, the
// frames between two stages spooled, with progress, levels and a picture.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "control_values.h"
#include "frame/registry.h"
#include "input_clip.h"
#include "media_file.h"
#include "output_file.h"
#include "picture.h"
#include "sound_file.h"
#include "stages.h"
#include "tail.h"
#include "tools/render/render.h"

namespace fs = std::filesystem;

namespace fxtools {

namespace {

// "1 234 567": digits grouped by three.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

struct Levels {
    double peak = 0, rms = 0;
    uint64_t frames = 0;
};

// Peak and RMS of a whole clip, read in large blocks.
Levels levelsOf(host::ClipSource& clip) {
    Levels levels;
    std::vector<StereoFrame> block(65536);
    double sum = 0;
    int32_t peak = 0;
    for (uint64_t at = 0; at < clip.sampleCount(); at += block.size()) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), clip.sampleCount() - at));
        if (!clip.read(at, n, block.data())) break;
        const fxtools::BlockLevels measured = fxtools::measureLevels(block.data(), n);
        peak = std::max(peak, measured.peak);
        sum += static_cast<double>(measured.squares);
    }
    levels.frames = clip.sampleCount();
    levels.peak = peak;
    levels.rms = levels.frames > 0 ? std::sqrt(sum / (2.0 * levels.frames)) : 0;
    return levels;
}

// Peak and RMS in the same unit, dBFS, with the raw peak beside them.
void printLevels(const char* what, const Levels& l, uint32_t rate) {
    auto dbfs = [](double level) { return level > 0 ? 20 * std::log10(level / 32768.0) : -HUGE_VAL; };
    std::fprintf(stderr, "fxhost: %-22s peak %6.1f dBFS (%5.0f), RMS %6.1f dBFS, %s samples (%.3f s)\n", what,
                 dbfs(l.peak), l.peak, dbfs(l.rms), grouped(l.frames).c_str(), static_cast<double>(l.frames) / rate);
}

// The whole chain's progress on one line: the share done over every stage,
// and the stage furthest behind, k of n. The stages run side by side; each
// notes its own share, and the last one draws.
class ChainProgress {
public:
    explicit ChainProgress(const std::vector<Stage>& stages) : shares_(stages.size()) {
        for (const Stage& s : stages) names_.push_back(s.name);
    }
    void update(size_t stage, uint32_t done, uint32_t total) {
        shares_[stage] = static_cast<double>(done) / std::max<uint32_t>(total, 1);
        if (stage + 1 == shares_.size()) draw(done == total);
    }

private:
    void draw(bool finished) const {
        double sum = 0;
        size_t behind = 0;
        for (size_t k = 0; k < shares_.size(); ++k) {
            sum += shares_[k];
            if (shares_[k] < shares_[behind]) behind = k;
        }
        const double share = sum / static_cast<double>(shares_.size());
        const int width = 40, filled = static_cast<int>(share * width);
        // Each draw clears what a longer line before it left (ESC [K).
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% %s (%zu/%zu)\x1b[K", filled, "########################################",
                     width - filled, "", static_cast<int>(share * 100), names_[behind].c_str(), behind + 1,
                     shares_.size());
        if (finished) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    std::vector<std::atomic<double>> shares_;
    std::vector<std::string> names_;
};

// The video frame rate the operators see: --fps, else a video input's own
// rate made whole (the host's record holds whole rates), said on stderr.
uint16_t framesPerSecond(const std::string& in, const InputClip& source, const RenderOptions& options) {
    const std::optional<VideoTrack> video = source.video();
    if (options.fpsGiven || !video || video->rateNumerator <= 0) return options.fps;
    const double rate = static_cast<double>(video->rateNumerator) / video->rateDenominator;
    const auto whole = static_cast<uint16_t>(std::clamp(std::lround(rate), 1L, 1000L));
    if (options.verbosity != Verbosity::quiet)
        std::fprintf(stderr, "fxhost: %s: video at %.6g frames per second; the operators see %u (--fps to change)\n",
                     in.c_str(), rate, whole);
    return whole;
}

// Whether two names reach one file: the same file now (through any links,
// or a hard link), or the same place once written.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path x = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path y = fs::weakly_canonical(b, ec);
    return !ec && x == y;
}

// Whether a path, or "-" (standard input for IN, standard output for OUT),
// is the same regular file as another: compared by device and inode, since
// a stream has no name to compare.
bool sameStream(const std::string& a, int aStream, const std::string& b, int bStream) {
    struct stat x {
    }, y{};
    const bool known = (a == "-" ? fstat(aStream, &x) : stat(a.c_str(), &x)) == 0 &&
                       (b == "-" ? fstat(bStream, &y) : stat(b.c_str(), &y)) == 0;
    return known && S_ISREG(x.st_mode) && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace

bool drawPicture(const std::string& in, const std::string& out, const std::string& title, const OutputFile& picture,
                 FrequencyScale scale, std::string& error) {
    const std::optional<PictureFormat> format = pictureFormatFor(picture.path(), error);
    return format && writePicture(in, out, title, picture.name(), *format, scale, error);
}

int renderChain(std::vector<Stage>& stages, const std::string& in, const std::string& out,
                const RenderOptions& options) {
    std::string error;
    // libsndfile writes its formats; FFmpeg any other container it knows.
    const std::optional<int> format = outputFormatFor(out, error);
    const bool media = !format && mediaContainerNamed(out);
    if (!format && !media) return fail(error);
    if ((in != "-" && out != "-" && sameFile(in, out)) || sameStream(in, STDIN_FILENO, out, STDOUT_FILENO))
        return fail((out == "-" ? std::string("standard output") : out) + " is the input file" +
                    (in == "-" ? " (standard input)" : "") + "; choose another OUT");
    // The picture is checked like OUT: never the input, never OUT.
    const std::string& picturePath = options.picture;
    if (!picturePath.empty() &&
        ((in != "-" && sameFile(picturePath, in)) || sameStream(in, STDIN_FILENO, picturePath, -1)))
        return fail("--picture " + picturePath + " is the input file; choose another name");
    if (!picturePath.empty() && (picturePath == out || (out != "-" && sameFile(picturePath, out))))
        return fail("--picture " + picturePath + " is OUT; choose another name");
    const std::unique_ptr<InputClip> input = openInput(in, error);
    if (!input) return fail(error);
    InputClip& source = *input;
    const bool quiet = options.verbosity == Verbosity::quiet;
    const bool stats = options.stats || options.verbosity == Verbosity::verbose;
    if (options.verbosity == Verbosity::verbose)
        std::fprintf(stderr, "fxhost: %s: read by %s\n", in.c_str(), source.library());
    if (source.channels() > 2 && !quiet)
        std::fprintf(stderr, "fxhost: %s: %d channels; only the first two are used\n", in.c_str(), source.channels());
    if (const std::string problem = clipProblem(in, source); !problem.empty()) return fail(problem);
    if (source.bitsPerSample() > 16 && !quiet)
        std::fprintf(stderr, "fxhost: %s: %d-bit samples are rendered at 16 bits, as the operators take them\n",
                     in.c_str(), source.bitsPerSample());
    const uint16_t fps = framesPerSecond(in, source, options);
    // A chain that keeps the input's length (and adds a tail) makes at least
    // as many frames as it takes: refused at once where OUT cannot hold them.
    const double leastTail = options.tailAuto ? 0 : options.tailSeconds;
    bool keepsLength = true;
    for (const Stage& s : stages) {
        const OperatorDeclaration* d = findDeclaration(s.name);
        keepsLength = keepsLength && d != nullptr && d->length == OutputLength::input;
    }
    const auto leastFrames =
        source.sampleCount() + static_cast<uint64_t>(std::llround(leastTail * source.sampleRate()));
    if (const std::string why = format && keepsLength ? formatTooSmall(*format, leastFrames) : std::string();
        !why.empty())
        return fail("cannot write " + out + ": " + why);
    if (media) {
        const std::optional<MediaOutput> plan = mediaOutputFor(out, source, error);
        if (!plan) return fail(error);
        if (!quiet)
            std::fprintf(stderr, "fxhost: %s: %sthe sound as %s\n", out.c_str(),
                         plan->copiesVideo ? "the input's video copied, " : "", plan->sound.c_str());
    }
    // Where OUT and the picture go, before any work: nothing is left at
    // either when anything fails.
    OutputFile output, picture;
    if (!output.open(out, error)) return fail(error);
    if (!picturePath.empty() && !picture.open(picturePath, error)) return fail(error);
    SoundFileWriter soundWriter;
    std::unique_ptr<FrameWriter> mediaWriter;
    const bool opened = media ? (mediaWriter = openMediaWriter(output, source, source.sampleRate(), error)) != nullptr
                              : soundWriter.open(output, source.sampleRate(), *format, error);
    if (!opened) return fail(error);
    FrameWriter& writer = media ? *mediaWriter : soundWriter;
    if (stats) printLevels("input:", levelsOf(source), source.sampleRate());

    const bool showProgress = isatty(STDERR_FILENO) != 0 && !quiet;
    host::ClipSource* clip = &source;
    // A tail: silence after the input, for reverbs and echoes to ring out in.
    const double tailSeconds = options.tailAuto ? kAutoTailSeconds : options.tailSeconds;
    std::unique_ptr<SilencePaddedClip> padded;
    if (tailSeconds > 0) {
        padded = std::make_unique<SilencePaddedClip>(source, std::llround(tailSeconds * source.sampleRate()));
        clip = padded.get();
    }
    // --tail auto ends the output after its last sound, never before the
    // input's length where every stage keeps the length.
    const uint64_t keepFrames = keepsLength ? source.sampleCount() : 0;
    std::unique_ptr<QuietEndTrimmer> trimmer;
    if (options.tailAuto) trimmer = std::make_unique<QuietEndTrimmer>(writer, keepFrames);
    if (options.verbosity == Verbosity::verbose)
        for (size_t k = 0; k < stages.size(); ++k) {
            const Stage& stage = stages[k];
            std::string values;
            for (const auto& c : stage.module->controls())
                values += (values.empty() ? " " : ", ") + controlLabel(c) + " " +
                          shownValue(*stage.module, c, stage.values[static_cast<size_t>(c.slot - 1)]);
            std::fprintf(stderr, "fxhost: stage %zu, %s:%s\n", k + 1, stage.name.c_str(),
                         values.empty() ? " no controls" : values.c_str());
        }
    ChainProgress progress(stages);
    StageProgress shown;
    if (showProgress) shown = [&progress](size_t k, uint32_t done, uint32_t total) { progress.update(k, done, total); };
    std::vector<RenderOutcome> outcomes = runStages(
        stages, *clip, trimmer ? static_cast<FrameWriter&>(*trimmer) : writer, fps, options.block, out, shown);
    for (size_t k = 0; k < stages.size(); ++k) {
        RenderOutcome& outcome = outcomes[k];
        if (trimmer && outcome.ok && k + 1 == stages.size()) { // the levels of what the file keeps
            const double squares = outcome.rms * outcome.rms * 2.0 * static_cast<double>(outcome.framesWritten) -
                                   static_cast<double>(trimmer->droppedSquares());
            outcome.framesWritten = trimmer->framesKept();
            outcome.rms =
                outcome.framesWritten > 0 ? std::sqrt(std::max(0.0, squares) / (2.0 * outcome.framesWritten)) : 0;
        }
        if (!outcome.ok) {
            if (showProgress) std::fputc('\n', stderr);
            const std::string why = k == 0 && outcome.sourceFailed ? source.readFailure() : "";
            fail(why.empty() ? outcome.error
                             : "cannot read " + (in == "-" ? std::string("standard input") : in) + ": " + why);
            if (options.verbosity == Verbosity::verbose) printLogs(outcome.logs);
            return 1;
        }
        if (outcome.fullScale > 0 && !quiet)
            std::fprintf(stderr, "fxhost: %s: %s samples (%.2f %%) at full scale; lower the input level\n",
                         stages[k].name.c_str(), grouped(outcome.fullScale).c_str(),
                         100.0 * static_cast<double>(outcome.fullScale) / (2.0 * outcome.framesWritten));
        if (stats)
            printLevels((stages[k].name + " output:").c_str(), {outcome.peak, outcome.rms, outcome.framesWritten},
                        clip->sampleRate());
    }
    // The picture, from OUT's bytes before they are placed; then both.
    if (!picturePath.empty()) {
        std::string title;
        for (const Stage& s : stages)
            title += (title.empty() ? "" : " + ") + s.name + (s.settings.empty() ? "" : " " + s.settings);
        if (!drawPicture(source.openedAs, output.name(), title, picture, options.pictureScale, error) ||
            !picture.place(error)) {
            // Messages name the files as the user gave them, not the temporaries.
            for (const auto& [from, to] : {std::pair{picture.name(), picture.path()}, std::pair{output.name(), out},
                                           std::pair{source.openedAs, in == "-" ? "standard input" : in}})
                for (size_t at = 0; !from.empty() && (at = error.find(from, at)) != std::string::npos; at += to.size())
                    error.replace(at, from.size(), to);
            return fail(error);
        }
    }
    if (!output.place(error)) {
        std::error_code ignored;
        if (!picturePath.empty()) fs::remove(picture.target(), ignored);
        return fail(error);
    }
    return 0;
}

} // namespace fxtools
