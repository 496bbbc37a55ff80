// fxhost demo DIR: the built-in clip through every operator, each output
// with its picture, and a page with a player for each.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "control_values.h"
#include "output_file.h"
#include "picture.h"
#include "sound_file.h"
#include "tools/render/demo_clip.h"
#include "tools/render/operator_catalog.h"
#include "tools/render/render.h"

namespace fs = std::filesystem;

namespace fxtools {

namespace {

// What the page says of one render.
struct DemoRender {
    std::string name, settings;
    Family family;
    // Frame counts of the demo clip and of the operator's output, and how many output samples
    // reached full scale; a nonzero fullScale makes the page flag the render in red.
    uint64_t inputFrames = 0, outputFrames = 0, fullScale = 0;
    // Levels in sample units, which dbfs reads against 32768; the page shows both in dBFS, while
    // the console table prints the peak raw.
    double peak = 0, rms = 0;
    // Starts true and is cleared when the picture cannot be drawn or placed, so the page then
    // leaves out its img element.
    bool pictured = false;
};

// Level relative to 32768: 16384 gives 20·log10(0.5) ≈ -6.0 dBFS and 32768 gives 0. Zero or less
// gives -HUGE_VAL instead of taking a log of zero.
double dbfs(double level) { return level > 0 ? 20 * std::log10(level / 32768.0) : -HUGE_VAL; }

std::string escaped(const std::string& text) {
    std::string out;
    // Replaces the three characters that would begin a tag or an entity in element text, so "a < b
    // & c" becomes "a &lt; b &amp; c"; every other byte, multibyte UTF-8 included, passes through
    // unchanged.
    for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

// The demo's page: contents by family, the input's player, then for every
// operator its summary, the command line that renders it, its settings,
// its output's levels and player, and its before/after picture.
bool writeDemoPage(const std::string& directory, const std::vector<DemoRender>& renders, std::string& error) {
    // None of the writes below is checked on its own; a stream that fails stays failed, so the
    // single check at the end catches a failure anywhere along the way.
    std::ofstream page(directory + "/index.html");
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Audio operators: demo</title>\n<style>\n"
            "body { font-family: sans-serif; margin: 2em; max-width: 1450px; }\n"
            "section { margin-bottom: 3em; } img { width: 100%; max-width: 1400px; border: 1px solid #ccc; }\n"
            "audio { width: 480px; display: block; margin: 0.5em 0; }\n"
            "code { background: #f4f4f4; padding: 0.1em 0.3em; } nav li { margin: 0.2em 0; }\n"
            ".clipped { color: #b00; }\n</style>\n</head>\n<body>\n"
            "<h1>Audio operators: the demo clip through every operator</h1>\n"
            "<p>Every operator at its default settings on the same clip: a plucked phrase, then a sung vowel, "
            "over a quiet 50 Hz mains hum. Each picture shows the input (left) and the output (right) on one time "
            "axis, spectrograms on a logarithmic frequency axis above the waveforms.</p>\n<nav>\n<h2>Contents</h2>\n"
            "<ul>\n<li><a href=\"#input\">Input</a></li>\n";
    // Families in the order they first appear among the renders. demo passes renders sorted by
    // family, so this is also ascending family order, and each family gets one contents line and
    // one heading.
    std::vector<Family> families;
    for (const DemoRender& r : renders)
        if (std::find(families.begin(), families.end(), r.family) == families.end()) families.push_back(r.family);
    for (Family family : families) {
        page << "<li>" << familyName(family) << ":";
        for (const DemoRender& r : renders)
            if (r.family == family) page << " <a href=\"#" << r.name << "\">" << r.name << "</a>";
        page << "</li>\n";
    }
    page << "</ul>\n</nav>\n<section id=\"input\">\n<h2>Input</h2>\n"
            "<audio controls preload=\"metadata\" src=\"input.wav\"></audio>\n</section>\n";
    for (Family family : families) {
        // The family heading is anchored by the enum's integer value, while each operator's
        // section is anchored by its bare name, which the contents links target.
        page << "<h2 id=\"family-" << static_cast<int>(family) << "\">" << familyName(family) << "</h2>\n";
        for (const DemoRender& r : renders) {
            if (r.family != family) continue;
            // Room for the three formatted numbers and their text; snprintf cuts a longer line
            // rather than overrunning the buffer.
            char levels[160];
            std::snprintf(levels, sizeof levels, "%.2f s, peak %.1f dBFS, RMS %.1f dBFS",
                          static_cast<double>(r.outputFrames) / kDemoSampleRate, dbfs(r.peak), dbfs(r.rms));
            page << "<section id=\"" << r.name << "\">\n<h3>" << r.name << "</h3>\n<p>"
                 << escaped(describeOperator(r.name)) << "</p>\n<p><code>fxhost render input.wav " << r.name << ".wav "
                 << r.name << "</code></p>\n<p>Settings: " << escaped(r.settings) << "</p>\n<p>Output: " << levels;
            if (r.fullScale > 0) page << ", <span class=\"clipped\">" << r.fullScale << " samples at full scale</span>";
            page << "</p>\n<audio controls preload=\"metadata\" src=\"" << r.name << ".wav\"></audio>\n";
            if (r.pictured)
                page << "<img src=\"" << r.name << ".png\" alt=\"" << r.name
                     << ": input and output spectrograms and waveforms\">\n";
            page << "</section>\n";
        }
    }
    page << "</body>\n</html>\n";
    // The error text is set only on failure, and demo turns it into its own failure.
    if (!page) error = "cannot write " + directory + "/index.html";
    return static_cast<bool>(page);
}

// "room type 0 (Large hall), intensity 50 (50 %)": a module's controls at `values`.
std::string settingsOf(const host::Module& module, const ControlValues& values) {
    // Builds "label value" pairs joined by ", ", each value taken from the control's slot.
    std::string settings;
    for (const auto& c : module.controls())
        settings += (settings.empty() ? "" : ", ") + controlLabel(c) + " " +
                    shownValue(module, c, values[static_cast<size_t>(c.slot - 1)]);
    return settings.empty() ? "no controls" : settings;
}

} // namespace

int demo(const std::string& directory) {
    std::error_code ec;
    // Succeeds without error when the directory already exists; any other failure ends the demo
    // before anything is written.
    fs::create_directories(directory, ec);
    if (ec) return fail("cannot create " + directory + ": " + ec.message());
    // The same frames feed every render through the in-memory clip. They are also written once as
    // input.wav, which each picture uses as its "before" side and the page plays as the input.
    const auto frames = demoClip();
    host::MemoryClip clip(kDemoSampleRate, frames);
    if (std::string error; !writeWav(directory + "/input.wav", kDemoSampleRate, frames, error)) return fail(error);
    const std::string operators = operatorDirectory();
    auto names = builtOperators(operators);
    if (names.empty()) return fail("no operators built in " + operators);
    // By family, as the README's table lists them.
    auto familyOf = [](const std::string& name) {
        const OperatorDeclaration* d = findDeclaration(name);
        return d != nullptr ? d->family : Family::level;
    };
    // The sort is stable, so operators within one family keep the order builtOperators returned.
    std::stable_sort(names.begin(), names.end(),
                     [&](const auto& a, const auto& b) { return familyOf(a) < familyOf(b); });
    std::printf("demo clip: %.2f s at %u Hz, stereo -> %s/input.wav\n\n", double(frames.size()) / kDemoSampleRate,
                kDemoSampleRate, directory.c_str());
    std::printf("%-12s %10s %10s %8s %9s %10s %9s  %s\n", "operator", "in", "out", "peak", "RMS dBFS", "full scale",
                "time ms", "file");
    int failures = 0;
    std::vector<DemoRender> renders;
    // A failing load, output open or render is printed, counted and skipped, and the loop goes on
    // with the next operator; only successful renders reach the page.
    for (const auto& name : names) {
        std::string error;
        auto module = host::Module::load(modulePath(operators, name), error);
        if (!module) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        RenderRequest request;
        request.operatorName = name;
        request.module = module.get();
        // Defaults only, which matches the page's command line, since it carries no --set.
        request.controls = module->defaults();
        request.source = &clip;
        request.outputPath = directory + "/" + name + ".wav";
        OutputFile output;
        SoundFileWriter writer;
        // The writer is opened on the OutputFile and produces 16-bit PCM WAV at the demo's rate.
        if (!output.open(request.outputPath, error) ||
            !writer.open(output, kDemoSampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error)) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        request.writer = &writer;
        RenderOutcome outcome = render(request);
        // The output is placed only after a successful render. A failing place turns the outcome
        // into a failure that carries place's error.
        if (outcome.ok && !output.place(outcome.error)) outcome.ok = false;
        if (!outcome.ok) {
            std::printf("%-12s failed: %s\n", name.c_str(), outcome.error.c_str());
            printLogs(outcome.logs);
            ++failures;
            continue;
        }
        // Positional initialisation, so the order must match DemoRender's fields; the counts and
        // levels are all numeric, so a reordering there would still compile and mix them up.
        DemoRender r{name,
                     settingsOf(*module, request.controls),
                     familyOf(name),
                     frames.size(),
                     outcome.framesWritten,
                     outcome.fullScale,
                     outcome.peak,
                     outcome.rms,
                     true};
        OutputFile picture;
        // A missing picture is reported but not counted as a failure; the render still appears on
        // the page, without its image.
        if (!picture.open(directory + "/" + name + ".png", error) ||
            !drawPicture(directory + "/input.wav", request.outputPath, name + " (default controls)", picture,
                         FrequencyScale::logarithmic, error) ||
            !picture.place(error)) {
            std::printf("%-12s no picture: %s\n", name.c_str(), error.c_str());
            r.pictured = false;
        }
        // One row per successful render under the header printed above: peak as a raw sample
        // value, RMS in dBFS, render time in milliseconds.
        std::printf("%-12s %10zu %10llu %8.0f %9.1f %10llu %9.1f  %s\n", name.c_str(), frames.size(),
                    static_cast<unsigned long long>(outcome.framesWritten), outcome.peak, dbfs(outcome.rms),
                    static_cast<unsigned long long>(outcome.fullScale), outcome.seconds * 1000,
                    request.outputPath.c_str());
        renders.push_back(r);
    }
    // The page lists whatever rendered, even when some operators failed.
    if (std::string error; !writeDemoPage(directory, renders, error)) return fail(error);
    std::printf("\npictures and players: %s/index.html\n", directory.c_str());
    // Exit status 1 if any operator failed to load, open or render, even though the page was still
    // written.
    return failures == 0 ? 0 : 1;
}

} // namespace fxtools
