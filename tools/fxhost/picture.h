// A before/after sheet a person can look at: the input's and the output's
// spectrograms on one scale (time in seconds, frequency in kHz, a dB colour
// bar) above their two waveforms, titled with the chain and its settings.
#pragma once

#include <string>

namespace fxtools {

// Where things stand on the sheet, in pixels.
struct PictureLayout {
    static constexpr int width = 1400, height = 820;
    static constexpr int plotWidth = 560, spectrumTop = 85, spectrumHeight = 380, waveTop = 560, waveHeight = 200;
    static constexpr int plotLeft[2] = {80, 80 + 560 + 90}; // input, output
};

// Reads IN and OUT (any sound files) and writes the sheet as PNG to `png`.
bool writePicture(const std::string& in, const std::string& out, const std::string& title, const std::string& png,
                  std::string& error);

} // namespace fxtools
