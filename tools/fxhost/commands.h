// What fxhost's commands share: the chain of stages as the command line
// gives it, the render options, and the commands the command line calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/driver/host.h"
#include "picture.h"
#include "stages.h"

namespace fxtools {

// One line on stderr, "fxhost: MESSAGE"; returns the exit status 1.
int fail(const std::string& message);
// An operator's log records, one line each, after its failure.
void printLogs(const std::vector<host::LogRecord>& logs);

enum class Verbosity { quiet, normal, verbose };

// How a render runs, from the command line's options.
struct RenderOptions {
    Verbosity verbosity = Verbosity::normal;
    uint16_t fps = 25;
    bool fpsGiven = false; // else a video input's own rate
    uint32_t block = 4096;
    bool stats = false;
    std::string picture;
    FrequencyScale pictureScale = FrequencyScale::logarithmic;
    double tailSeconds = 0; // silence after the input
    bool tailAuto = false;  // as long as the chain rings, up to kAutoTailSeconds
    std::string outputDirectory;
    std::string batchFormat = "wav"; // the extension of a batch's outputs
    uint32_t shardIndex = 0, shardCount = 1;
    bool skipExisting = false;
    unsigned jobs = 0;
};

// Renders IN through every stage into OUT; one line on stderr for anything
// wrong, and nothing left at OUT.
int renderChain(std::vector<Stage>& stages, const std::string& in, const std::string& out,
                const RenderOptions& options);

class OutputFile;
// Draws the before/after picture of IN and OUT (names the libraries open)
// into `picture`'s file, in the format its path's name asks for.
bool drawPicture(const std::string& in, const std::string& out, const std::string& title, const OutputFile& picture,
                 FrequencyScale scale, std::string& error);

// Renders every input in its own process, `jobs` at a time, with one
// progress line; each failure is reported and the others go on.
int renderBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& chainArguments,
                const RenderOptions& options);

// Renders the built-in clip through every operator into DIRECTORY, with
// pictures and a page.
int demo(const std::string& directory);

} // namespace fxtools
