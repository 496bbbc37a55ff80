// fxhost demo DIR: the built-in clip through every operator, each output
// with its picture, and a page with a player for each.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "picture.h"
#include "sound_file.h"
#include "tools/render/demo_clip.h"
#include "tools/render/operator_catalog.h"
#include "tools/render/render.h"

namespace fs = std::filesystem;

namespace fxtools {

namespace {

// The demo's page: the input's player, then for every operator its summary,
// its before/after picture and its output's player.
bool writeDemoPage(const std::string& directory, const std::vector<std::string>& names, std::string& error) {
    std::ofstream page(directory + "/index.html");
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Audio operators: demo</title>\n<style>\n"
            "body { font-family: sans-serif; margin: 2em; max-width: 1450px; }\n"
            "section { margin-bottom: 3em; } img { width: 100%; max-width: 1400px; border: 1px solid #ccc; }\n"
            "audio { width: 480px; display: block; margin: 0.5em 0; }\n</style>\n</head>\n<body>\n"
            "<h1>Audio operators: the demo clip through every operator</h1>\n"
            "<section>\n<h2>Input</h2>\n<audio controls preload=\"none\" src=\"input.wav\"></audio>\n</section>\n";
    for (const auto& name : names) {
        page << "<section id=\"" << name << "\">\n<h2>" << name << "</h2>\n<p>" << describeOperator(name)
             << "</p>\n<audio controls preload=\"none\" src=\"" << name << ".wav\"></audio>\n<img src=\"" << name
             << ".png\" alt=\"" << name << ": input and output spectrograms and waveforms\">\n</section>\n";
    }
    page << "</body>\n</html>\n";
    if (!page) error = "cannot write " + directory + "/index.html";
    return static_cast<bool>(page);
}

} // namespace

int demo(const std::string& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return fail("cannot create " + directory + ": " + ec.message());
    const auto frames = demoClip();
    fxhost::MemoryClip clip(kDemoSampleRate, frames);
    {
        std::string error;
        SoundFileWriter input;
        if (!input.open(directory + "/input.wav", kDemoSampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error) ||
            !input.write(frames.data(), frames.size()) || !input.commit(error))
            return fail(error);
    }
    const std::string operators = operatorDirectory();
    const auto names = builtOperators(operators);
    if (names.empty()) return fail("no operators built in " + operators);
    std::printf("demo clip: %.2f s at %u Hz, stereo -> %s/input.wav\n\n", double(frames.size()) / kDemoSampleRate,
                kDemoSampleRate, directory.c_str());
    std::printf("%-12s %10s %10s %8s %9s %9s  %s\n", "operator", "in", "out", "peak", "RMS dBFS", "time ms", "file");
    int failures = 0;
    for (const auto& name : names) {
        std::string error;
        auto module = fxhost::Module::load(modulePath(operators, name), error);
        if (!module) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        RenderRequest request;
        request.operatorName = name;
        request.module = module.get();
        request.source = &clip;
        request.outputPath = directory + "/" + name + ".wav";
        SoundFileWriter writer;
        if (!writer.open(request.outputPath, kDemoSampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, error)) {
            std::printf("%-12s %s\n", name.c_str(), error.c_str());
            ++failures;
            continue;
        }
        request.writer = &writer;
        const RenderOutcome outcome = render(request);
        if (!outcome.ok) {
            std::printf("%-12s failed: %s\n", name.c_str(), outcome.error.c_str());
            printLogs(outcome.logs);
            ++failures;
            continue;
        }
        if (!writePicture(directory + "/input.wav", request.outputPath, name + " (default controls)",
                          directory + "/" + name + ".png", error))
            std::printf("%-12s no picture: %s\n", name.c_str(), error.c_str());
        const double rmsDb = outcome.rms > 0 ? 20 * std::log10(outcome.rms / 32768.0) : -HUGE_VAL;
        std::printf("%-12s %10zu %10llu %8.0f %9.1f %9.1f  %s\n", name.c_str(), frames.size(),
                    static_cast<unsigned long long>(outcome.framesWritten), outcome.peak, rmsDb, outcome.seconds * 1000,
                    request.outputPath.c_str());
    }
    if (std::string error; !writeDemoPage(directory, names, error)) return fail(error);
    std::printf("\npictures and players: %s/index.html\n", directory.c_str());
    return failures == 0 ? 0 : 1;
}

} // namespace fxtools
