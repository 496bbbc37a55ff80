// Renders a clip through a loaded operator into a WAV file, block by block
// as the operator hands them over, keeping only the operator's real output.
#pragma once

#include <string>

#include "host/driver/host.h"

namespace fxtools {

struct RenderRequest {
    std::string operatorName;
    const fxhost::Module* module = nullptr;
    fxhost::ClipSource* source = nullptr;
    std::string outputPath;
    uint16_t framesPerSecond = 25;
    uint32_t blockFrames = 4096;
    bool showProgress = false;
};

struct RenderOutcome {
    bool ok = false;
    std::string error;                   // one line for the user
    std::vector<fxhost::LogRecord> logs; // the operator's log records
    uint64_t framesWritten = 0;
    double peak = 0; // largest magnitude, either channel
    double rms = 0;  // over both channels
    double seconds = 0;
};

RenderOutcome render(const RenderRequest& request);

} // namespace fxtools
