/*
 * Answers what host programs need about operator modules: where the module folder is, which
 * modules it holds (sorted .so stems), a module's path, and a fixed one-line description per name.
 * outputLength trims a run's handed-over frames to the real output length. It must be called after
 * the module is set up, because it reads the module's controls and the announced frame count. For
 * the resampling operators it reruns the same resample configuration the operators use, so the
 * computed length follows the same rate curve.
 */
#include "operator_catalog.h"

#include "effects/pitch/resample_configs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace fxtools {

std::string operatorDirectory() {
    // A non-empty FXHOST_OPERATOR_DIR wins. An empty value counts as unset.
    if (const char* dir = std::getenv("FXHOST_OPERATOR_DIR"); dir != nullptr && *dir != 0) return dir;
    std::error_code error;
    // Two levels above the executable, so /x/bin/fxhost gives /x/operators. If the link cannot be
    // read, the empty path yields the relative "operators".
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path().parent_path() / "operators").string();
}

std::vector<std::string> builtOperators(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable folder sets the error code and yields no entries, so the result is
    // an empty list rather than an exception.
    for (const auto& entry : fs::directory_iterator(directory, error))
        if (entry.path().extension() == ".so") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string modulePath(const std::string& directory, const std::string& name) {
    return (fs::path(directory) / (name + ".so")).string();
}

std::string describeOperator(const std::string& name) {
    static const std::map<std::string, std::string> descriptions = {
        {"Hall", "hall reverb with seven room types"},
        {"roomtone", "multi-delay reverb: eight coupled echo lines above a base delay"},
        {"overtone", "chord resonator: rings the sound at a root note and two chord notes"},
        {"automaton", "robot voice: a short metallic feedback delay"},
        {"tapline", "feedback delay"},
        {"jetsweep", "flanger"},
        {"mainsnotch", "hum removal at 50 or 60 Hz"},
        {"reflector", "echo with up to ten taps"},
        {"ensemble", "four-voice chorus"},
        {"sweeper", "four-voice phaser"},
        {"transposer", "pitch shift, same length"},
        {"quaver", "vibrato"},
        {"unison", "detune: plays back faster or slower, changing the length"},
        {"wobbler", "sway: playback rate swinging with a slow wave"},
        {"turntable", "record-speed conversion from 78 rpm"},
        {"durationfit", "time stretch without changing pitch"},
        {"tempowarp", "time change in steps of video frames"},
        {"peaklift", "maximum volume: brings the clip's loudest sample to full scale"},
        {"levelset", "normalise the clip's peak to a target level"},
        {"pulsar", "tremolo"},
        {"silencer", "noise gate"},
        {"squeezer", "compressor and expander"},
        {"handset", "telephone sound"},
        {"wireless", "radio sound"},
        {"resonator", "state-variable filter: low-, high-, band-pass and notch"},
        {"threeway", "three-band equaliser"},
        {"vintage", "retro sound: hiss and crackle"},
    };
    const auto found = descriptions.find(name);
    return found == descriptions.end() ? "" : found->second;
}

std::optional<uint64_t> outputLength(const std::string& name, uint64_t inputSamples, const fxhost::Module& module,
                                     int64_t announcedFrames, uint32_t sampleRate, uint32_t fps) {
    // The streaming operators take input up to the clip length they compute.
    const uint32_t totalSamples = clipSamples(fxhost::videoFrameCount(inputSamples, sampleRate, fps), fps, sampleRate);
    // The input is capped at the clip length, which is computed from the whole number of video
    // frames it spans.
    const uint64_t taken = std::min<uint64_t>(inputSamples, totalSamples);
    if (name == "transposer" || name == "quaver") return taken;
    if (name == "durationfit" || name == "tempowarp") {
        if (announcedFrames < 0) return std::nullopt;
        // Announced frames times samples per frame, multiplied before dividing to stay exact. For
        // example, 250 frames at 48000 Hz and 25 fps gives 480000.
        return static_cast<uint64_t>(announcedFrames) * sampleRate / fps;
    }
    if (name == "unison" || name == "wobbler" || name == "turntable") {
        // One output sample for every read position below the end of the
        // input, the rate taken as the operator takes it.
        ResampleChannel c{};
        c.sampleRate = sampleRate;
        c.totalSamples = totalSamples;
        Setup configured = Setup::badControl;
        if (name == "unison") configured = resample::configureUnison(c, module.control(1));
        if (name == "wobbler")
            configured = resample::configureWobbler(c, module.control(1), static_cast<uint32_t>(module.control(2)),
                                                    module.control(3));
        if (name == "turntable") configured = resample::configureTurntable(c, static_cast<uint32_t>(module.control(1)));
        // Controls the configuration rejects give nullopt, so every handed-over frame counts as
        // output.
        if (configured != Setup::ok) return std::nullopt;
        const uint64_t length = resampledLength(c, taken);
        // The configuration allocates the rate curve's parameters, which are released once the
        // length is known.
        releaseMemory(c.rateCurve.parameters);
        return length;
    }
    // The frame and two-pass operators hand back one block per source block.
    return inputSamples;
}

} // namespace fxtools
