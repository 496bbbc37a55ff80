/*
 * Draws a before/after sheet for two sound files. It opens both clips, then for each one computes
 * windowed FFT spectra and per-column sample extremes across the longer clip's duration, and
 * paints them with axes into a cairo surface: an in-memory image for PNG, or an SVG or PDF surface
 * that writes to the file as it draws. A colour bar shared by both spectrograms is added last. The
 * context is destroyed before the PNG is written and the surface finished, and any cairo failure
 * comes back as a message. A C entry point wraps the whole call so that no exception crosses it.
 */
#include "picture.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fftw3.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <numbers>
#include <vector>

#include "input_clip.h"

namespace fxtools {

namespace {

constexpr int kWidth = PictureLayout::width, kHeight = PictureLayout::height;
// Samples per spectrum: the logarithmic axis spends half its height below
// 600 Hz, where 4096 samples at 44.1 kHz still give bins of 11 Hz.
int windowFor(FrequencyScale scale) { return scale == FrequencyScale::logarithmic ? 4096 : 2048; }
// Levels are clamped to the floor, so the colour map's share runs from 0 at -110 dB to 1 at 0 dB.
constexpr double kFloorDb = -110, kTopDb = 0; // the colour bar's range
constexpr int kPlotWidth = PictureLayout::plotWidth, kSpectrumHeight = PictureLayout::spectrumHeight,
              kWaveHeight = PictureLayout::waveHeight;

struct Colour {
    double r, g, b;
};

// A perceptually ordered map from dark blue through red to pale yellow.
Colour colourFor(double share) {
    // Six stops make five segments, and a share picks a segment and a position within it.
    static constexpr Colour kStops[] = {{0.00, 0.00, 0.05}, {0.20, 0.05, 0.45}, {0.55, 0.10, 0.50},
                                        {0.90, 0.35, 0.20}, {1.00, 0.75, 0.20}, {1.00, 1.00, 0.75}};
    // Worked example: share 0.5 becomes 2.5, so i = 2 and t = 0.5, halfway from the third stop to
    // the fourth. Share 1 becomes 5, i is clamped to 4 and t is 1, which gives exactly the last
    // stop instead of reading past the table.
    share = std::clamp(share, 0.0, 1.0) * (std::size(kStops) - 1);
    const auto i = std::min<size_t>(static_cast<size_t>(share), std::size(kStops) - 2);
    const double t = share - static_cast<double>(i);
    const Colour& a = kStops[i];
    const Colour& b = kStops[i + 1];
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The mono mix of `count` samples from `first` (zeros past the clip's end).
void readMono(host::ClipSource& clip, int64_t first, int count, std::vector<double>& out) {
    // The output is zeroed first, so the part before sample 0, the part past the end and a whole
    // failed read all stay silent.
    out.assign(static_cast<size_t>(count), 0.0);
    const int64_t start = std::max<int64_t>(first, 0);
    const int64_t end = std::min<int64_t>(first + count, static_cast<int64_t>(clip.sampleCount()));
    if (end <= start) return;
    std::vector<StereoFrame> frames(static_cast<size_t>(end - start));
    if (!clip.read(static_cast<uint64_t>(start), static_cast<uint32_t>(frames.size()), frames.data())) return;
    for (size_t i = 0; i < frames.size(); ++i)
        out[static_cast<size_t>(start - first) + i] = (frames[i].left + frames[i].right) / 2.0;
}

struct Spectrogram {
    int columns = 0, window = 0, rows = 0;
    int columnsWithSound = 0; // columns past the clip's end stay empty
    std::vector<float> db;    // columns × rows, a row per FFT bin
};

// `columns` spectra across `spanSamples` (at least the clip's length).
Spectrogram spectrogramOf(host::ClipSource& clip, int columns, double spanSamples, int window) {
    Spectrogram s;
    s.columns = columns;
    s.window = window;
    s.rows = window / 2;
    // Every cell starts at the floor, so columns that are never computed read as silence.
    s.db.assign(static_cast<size_t>(columns) * s.rows, static_cast<float>(kFloorDb));
    std::vector<double> shape(static_cast<size_t>(window)), samples, input(static_cast<size_t>(window));
    double windowSum = 0;
    for (int i = 0; i < window; ++i) {
        // A Hann window with the (window - 1) denominator, which is zero at both ends. Its sum
        // scales the dB reference below.
        shape[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (window - 1));
        windowSum += shape[static_cast<size_t>(i)];
    }
    std::vector<fftw_complex> spectrum(static_cast<size_t>(window / 2 + 1));
    // The plan is bound to the input and spectrum buffers, so each column refills input in place
    // and runs the same plan. Neither vector may be resized or reassigned before
    // fftw_destroy_plan. FFTW_ESTIMATE plans without overwriting the arrays.
    const fftw_plan plan = fftw_plan_dft_r2c_1d(window, input.data(), spectrum.data(), FFTW_ESTIMATE);
    // For example, 441000 samples over 560 columns gives 787.5 samples per column.
    const double samplesPerColumn = spanSamples / columns;
    // In the reference below, a real sine of amplitude A puts about A·Σw/2 into its bin, so A =
    // 32768 maps to 0 dB.
    const auto length = static_cast<int64_t>(clip.sampleCount());
    // A full-scale sine reads 0 dB.
    const double reference = 32768.0 * windowSum / 2;
    for (int c = 0; c < columns; ++c) {
        // Column c is centred at (c + 0.5) samples per column; at 787.5 per column, column 0 is
        // centred on sample 393.
        const auto centre = static_cast<int64_t>((c + 0.5) * samplesPerColumn);
        // Centres only grow, so the first column past the end stops the loop, and columnsWithSound
        // is one past the last column computed.
        if (centre >= length) break;
        s.columnsWithSound = c + 1;
        // Windows stay inside the clip where it is long enough, so its ends
        // do not show as clicks.
        const int64_t first = std::clamp<int64_t>(centre - window / 2, 0, std::max<int64_t>(0, length - window));
        // With length 10000 and a 4096-sample window, a centre of 393 is clamped to first = 0 and
        // a centre of 9900 to first = 5904. A clip shorter than the window starts at 0 and is
        // padded with zeros.
        readMono(clip, first, window, samples);
        for (size_t i = 0; i < input.size(); ++i) input[i] = samples[i] * shape[i];
        fftw_execute(plan);
        for (int k = 0; k < s.rows; ++k) {
            const double magnitude =
                std::hypot(spectrum[static_cast<size_t>(k)][0], spectrum[static_cast<size_t>(k)][1]);
            // The 1e-12 floor keeps log10 away from zero magnitudes (it would give -240 dB), and
            // the result is clamped to -110 dB anyway.
            const double db = 20 * std::log10(std::max(magnitude / reference, 1e-12));
            // The layout is column-major: bin k of column c sits at c·rows + k, which
            // drawSpectrogram relies on.
            s.db[static_cast<size_t>(c) * s.rows + static_cast<size_t>(k)] = static_cast<float>(std::max(db, kFloorDb));
        }
    }
    fftw_destroy_plan(plan);
    return s;
}

// Smallest and largest sample of each pixel column across `spanSamples`;
// as many columns as the clip reaches.
std::vector<std::pair<double, double>> waveformOf(host::ClipSource& clip, int columns, double spanSamples) {
    const uint64_t total = clip.sampleCount();
    const auto reached =
        std::min<size_t>(static_cast<size_t>(columns), static_cast<size_t>(std::ceil(total * columns / spanSamples)));
    // Each pair starts at {0, 0}, so every column's range includes the zero line.
    std::vector<std::pair<double, double>> extremes(reached, {0.0, 0.0});
    std::vector<StereoFrame> block(65536);
    for (uint64_t at = 0; at < total; at += block.size()) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), total - at));
        // A failed read stops the scan; columns it did not reach keep {0, 0}.
        if (!clip.read(at, n, block.data())) break;
        for (uint32_t i = 0; i < n; ++i) {
            // The clamp keeps rounding at the last sample from indexing one past the reached
            // columns.
            const auto column = std::min(reached - 1, static_cast<size_t>((at + i) * columns / spanSamples));
            // The mono mix is divided by 32768, so full scale reads ±1, matching the waveform's +1
            // and -1 guides.
            const double v = (block[i].left + block[i].right) / 2.0 / 32768.0;
            extremes[column].first = std::min(extremes[column].first, v);
            extremes[column].second = std::max(extremes[column].second, v);
        }
    }
    return extremes;
}

// When right is true, x is where the text ends, because the advance width is subtracted from it.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool right = false) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s.c_str(), &extents);
    cairo_move_to(cr, right ? x - extents.x_advance : x, y);
    cairo_show_text(cr, s.c_str());
}

std::string number(double v, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// Seconds ticks under a plot `width` wide showing `seconds`.
void timeAxis(cairo_t* cr, double x, double y, double width, double seconds) {
    const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600};
    // Steps are ascending, so the loop keeps the largest step that still gives at least four
    // intervals. With 10 s, step 2 gives 5 and step 5 gives only 2, so ticks fall at 0, 2, … 10.
    // Below 0.04 s the step stays 0.01.
    double step = steps[0];
    for (double s : steps)
        if (seconds / s >= 4) step = s;
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    // The 1e-9 tolerance keeps the tick at exactly `seconds` despite the error that builds up when
    // adding steps.
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        const double px = x + t / seconds * width;
        cairo_move_to(cr, px, y);
        cairo_line_to(cr, px, y + 5);
        cairo_stroke(cr);
        // Steps under 0.1 s get two decimals, steps under 1 s get one, and longer steps get none.
        text(cr, px - 8, y + 18, number(t, step < 0.1 ? 2 : step < 1 ? 1 : 0), 11);
    }
    text(cr, x + width, y + 34, "time (s)", 11, true);
}

void drawSpectrogram(cairo_t* cr, const Spectrogram& s, double x, double y, uint32_t rate, FrequencyScale scale) {
    // RGB24 stores each pixel as 32 bits with the red, green and blue bytes in the low 24; one
    // image column is used per spectrum column.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.columns, kSpectrumHeight);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // The surface is flushed before its memory is written directly, and marked dirty afterwards so
    // cairo uses the new pixels.
    cairo_surface_flush(image);
    for (int py = 0; py < kSpectrumHeight; ++py) {
        // Between two bins, the level is read between their two levels.
        const double bin = PictureLayout::rowHertz(kSpectrumHeight - 1 - py, rate, scale) * s.window / rate;
        // Bins above the last one collapse onto it, and the share is clamped to keep the
        // interpolation between the two bins.
        const int low = std::clamp(static_cast<int>(bin), 0, s.rows - 1), high = std::min(low + 1, s.rows - 1);
        const double share = std::clamp(bin - low, 0.0, 1.0);
        for (int c = 0; c < s.columns; ++c) {
            auto* pixel = reinterpret_cast<uint32_t*>(data + py * stride) + c;
            // Columns with no sound are painted light grey, so the end of a shorter clip shows
            // against the shared time axis.
            if (c >= s.columnsWithSound) {
                *pixel = 0xF2F2F2; // past the clip's end
                continue;
            }
            const float* column = &s.db[static_cast<size_t>(c) * s.rows];
            // Levels are interpolated in dB between the neighbouring bins.
            const double db = column[low] + (column[high] - column[low]) * share;
            // -55 dB gives share 0.5, the middle of the map.
            const Colour colour = colourFor((db - kFloorDb) / (kTopDb - kFloorDb));
            *pixel = (static_cast<uint32_t>(colour.r * 255) << 16) | (static_cast<uint32_t>(colour.g * 255) << 8) |
                     static_cast<uint32_t>(colour.b * 255);
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_set_source_surface(cr, image, x, y);
    cairo_paint(cr);
    // This drops our reference to the image; it has already been painted onto the sheet.
    cairo_surface_destroy(image);
    // Frequency ticks: kHz on the linear axis, 20 Hz … 20 kHz in 1-2-5 steps on the logarithmic one.
    const double nyquist = rate / 2.0;
    std::vector<std::pair<double, std::string>> ticks;
    if (scale == FrequencyScale::linear) {
        // With 44.1 kHz the top is 22.05 kHz and the step 4, giving ticks at 0, 4, … 20 kHz. A top
        // of 4 kHz gives steps of 1.
        const double top = nyquist / 1000, step = top > 12 ? 4 : top > 6 ? 2 : top > 2 ? 1 : 0.5;
        for (double k = 0; k <= top + 1e-9; k += step) ticks.emplace_back(k * 1000, number(k, step < 1 ? 1 : 0));
    } else {
        // Decades times 2, 5 and 10 give 20, 50, 100, 200 … Hz; at 44.1 kHz the last tick is 20k,
        // and 50 kHz breaks the loop.
        for (double decade = 10; decade <= nyquist; decade *= 10)
            for (double m : {2.0, 5.0, 10.0}) {
                const double hz = decade * m;
                if (hz > nyquist) break;
                ticks.emplace_back(hz, hz >= 1000 ? number(hz / 1000, 0) + "k" : number(hz, 0));
            }
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    for (const auto& [hz, label] : ticks) {
        // The same share as PictureLayout::rowOf, without its clamp, so the ticks line up with the
        // rows drawSpectrogram colours.
        const double share = scale == FrequencyScale::linear ? hz / nyquist
                                                             : std::log(hz / PictureLayout::lowestHertz) /
                                                                   std::log(nyquist / PictureLayout::lowestHertz);
        const double py = y + kSpectrumHeight - share * kSpectrumHeight;
        cairo_move_to(cr, x - 5, py);
        cairo_line_to(cr, x, py);
        cairo_stroke(cr);
        text(cr, x - 8, py + 4, label, 11, true);
    }
}

void drawWaveform(cairo_t* cr, const std::vector<std::pair<double, double>>& w, double x, double y) {
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_rectangle(cr, x, y, kPlotWidth, kWaveHeight);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    for (double level : {-1.0, 0.0, 1.0}) {
        cairo_move_to(cr, x, y + kWaveHeight / 2.0 * (1 - level));
        cairo_line_to(cr, x + kPlotWidth, y + kWaveHeight / 2.0 * (1 - level));
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.15, 0.3, 0.6);
    cairo_set_line_width(cr, 1);
    // The x + c + 0.5 centres the 1-pixel line on its pixel column. The extra 0.5 at the lower end
    // keeps a silent column from vanishing.
    for (size_t c = 0; c < w.size(); ++c) { // columns past the clip's end stay empty
        cairo_move_to(cr, x + c + 0.5, y + kWaveHeight / 2.0 * (1 - w[c].second));
        cairo_line_to(cr, x + c + 0.5, y + kWaveHeight / 2.0 * (1 - w[c].first) + 0.5);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    text(cr, x - 8, y + 4, "+1", 11, true);
    text(cr, x - 8, y + kWaveHeight / 2.0 + 4, "0", 11, true);
    text(cr, x - 8, y + kWaveHeight + 4, "-1", 11, true);
}

} // namespace

bool writePicture(const std::string& in, const std::string& out, const std::string& title, const std::string& picture,
                  PictureFormat format, FrequencyScale scale, std::string& error) {
    std::unique_ptr<InputClip> clips[2];
    for (int k = 0; k < 2; ++k)
        if (!(clips[k] = openInput(k == 0 ? in : out, error))) return false;
    cairo_surface_t* surface = format == PictureFormat::svg ? cairo_svg_surface_create(picture.c_str(), kWidth, kHeight)
                               : format == PictureFormat::pdf
                                   ? cairo_pdf_surface_create(picture.c_str(), kWidth, kHeight)
                                   : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, 30, 36, title, 20);

    // One time axis for both, as long as the longer clip.
    double span = 0;
    // The span is the longer clip's length in seconds; both plots and all four time axes use it.
    for (const auto& clip : clips) span = std::max(span, static_cast<double>(clip->sampleCount()) / clip->sampleRate());
    const double left[2] = {PictureLayout::plotLeft[0], PictureLayout::plotLeft[1]};
    const char* headings[2] = {"input", "output"};
    for (int k = 0; k < 2; ++k) {
        InputClip& clip = *clips[k];
        const double seconds = static_cast<double>(clip.sampleCount()) / clip.sampleRate();
        // Each clip converts the span at its own rate, so clips of different rates still line up
        // in time. The floor of 1 keeps empty clips from dividing by zero.
        const double spanSamples = std::max(1.0, span * clip.sampleRate());
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, left[k], 70,
             std::string(headings[k]) + ": " + number(seconds, 2) + " s, " + std::to_string(clip.sampleRate()) + " Hz",
             14);
        drawSpectrogram(cr, spectrogramOf(clip, kPlotWidth, spanSamples, windowFor(scale)), left[k],
                        PictureLayout::spectrumTop, clip.sampleRate(), scale);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text(cr, left[k] - 40, 80, scale == FrequencyScale::linear ? "kHz" : "Hz", 11);
        timeAxis(cr, left[k], PictureLayout::spectrumTop + kSpectrumHeight, kPlotWidth, span);
        drawWaveform(cr, waveformOf(clip, kPlotWidth, spanSamples), left[k], PictureLayout::waveTop);
        timeAxis(cr, left[k], PictureLayout::waveTop + kWaveHeight, kPlotWidth, span);
    }
    // The colour bar, shared by both spectrograms.
    const double barX = kWidth - 70, barY = PictureLayout::spectrumTop;
    // The top row (py 0) gets share 1, so 0 dB is at the top like the labels below.
    for (int py = 0; py < kSpectrumHeight; ++py) {
        const Colour c = colourFor(1.0 - static_cast<double>(py) / kSpectrumHeight);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, barX, barY + py, 18, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    // Labels at 0, -20, … -100 dB; -120 would fall below the floor, so -110 is left unlabelled.
    for (double db = kTopDb; db >= kFloorDb; db -= 20)
        text(cr, barX + 22, barY + (kTopDb - db) / (kTopDb - kFloorDb) * kSpectrumHeight + 4, number(db, 0), 11);
    text(cr, barX - 4, barY - 8, "dBFS", 11);

    // The context is released before the surface is written or finished.
    cairo_destroy(cr);
    cairo_status_t status =
        format == PictureFormat::png ? cairo_surface_write_to_png(surface, picture.c_str()) : CAIRO_STATUS_SUCCESS;
    cairo_surface_finish(surface); // a vector file is complete once finished
    // A PNG write error is kept in preference to the surface's own status; for SVG and PDF,
    // finishing surfaces any write failure as the surface status.
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // Cairo keeps its fonts, and fontconfig its configuration, for the
    // process's life; give them back so a leak check sees only ours.
    cairo_debug_reset_static_data();
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + picture + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

} // namespace fxtools

// The entry fxhost finds this module by. A C function: nothing is thrown
// across it, and the message goes back in the caller's buffer.
extern "C" __attribute__((visibility("default"))) bool fxWritePicture(const char* in, const char* out,
                                                                      const char* title, const char* picture,
                                                                      int format, int scale, char* error,
                                                                      size_t errorBytes) {
    // `written` stays false when an exception is caught, so the failure message is then copied
    // out.
    std::string message;
    bool written = false;
    try {
        // The integer format and scale are cast straight to the enums.
        written = fxtools::writePicture(in, out, title, picture, static_cast<fxtools::PictureFormat>(format),
                                        static_cast<fxtools::FrequencyScale>(scale), message);
    } catch (const std::exception& failure) {
        message = std::string("cannot draw the picture: ") + failure.what();
    }
    // The message is copied only on failure and only into a buffer with room. snprintf truncates
    // it to errorBytes and always ends it with a NUL.
    if (!written && errorBytes > 0) std::snprintf(error, errorBytes, "%s", message.c_str());
    return written;
}
