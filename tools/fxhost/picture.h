// A before/after sheet a person can look at: the input's and the output's
// spectrograms on one scale (time in seconds on one axis for both, so a
// changed length shows as one; frequency from 20 Hz to the Nyquist rate on a
// logarithmic axis, or linear from 0; a dB colour bar) above their two
// waveforms, titled with the chain and its settings.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fxtools {

enum class FrequencyScale { logarithmic, linear };
enum class PictureFormat { png, svg, pdf };

// Where things stand on the sheet, in pixels.
struct PictureLayout {
    static constexpr int width = 1400, height = 820;
    static constexpr int plotWidth = 560, spectrumTop = 85, spectrumHeight = 380, waveTop = 560, waveHeight = 200;
    static constexpr int plotLeft[2] = {80, 80 + 560 + 90}; // input, output
    static constexpr double lowestHertz = 20;               // the logarithmic axis's foot

    // The frequency at the middle of a spectrogram row (0 = the bottom row).
    static double rowHertz(int row, uint32_t rate, FrequencyScale scale) {
        const double nyquist = rate / 2.0, share = (row + 0.5) / spectrumHeight;
        if (scale == FrequencyScale::linear) return share * nyquist;
        return lowestHertz * std::pow(nyquist / lowestHertz, share);
    }
    // The row (0 = the bottom) a frequency is drawn in.
    static int rowOf(double hertz, uint32_t rate, FrequencyScale scale) {
        const double nyquist = rate / 2.0;
        const double share = scale == FrequencyScale::linear
                                 ? hertz / nyquist
                                 : std::log(hertz / lowestHertz) / std::log(nyquist / lowestHertz);
        return std::clamp(static_cast<int>(share * spectrumHeight), 0, spectrumHeight - 1);
    }
};

// The format a picture's name asks for: .png, .svg or .pdf; nullopt for
// any other name, with a message.
inline std::optional<PictureFormat> pictureFormatFor(const std::string& path, std::string& error) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return PictureFormat::png;
    if (extension == ".svg") return PictureFormat::svg;
    if (extension == ".pdf") return PictureFormat::pdf;
    error = path + ": unknown picture format '" + extension + "' (known: .png .svg .pdf)";
    return std::nullopt;
}

// Reads IN and OUT (any sound files) and writes the sheet to the file
// `picture` names, in `format`.
bool writePicture(const std::string& in, const std::string& out, const std::string& title, const std::string& picture,
                  PictureFormat format, FrequencyScale scale, std::string& error);

} // namespace fxtools
