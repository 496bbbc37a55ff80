#include "demo_clip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fxtools {

namespace {

// A plucked string: a burst of noise circulating through a damped delay line.
void pluck(std::vector<double>& out, size_t start, double frequency, double level, uint32_t& seed) {
    const auto period = static_cast<size_t>(kDemoSampleRate / frequency);
    std::vector<double> line(period);
    for (double& s : line) {
        seed = seed * 1664525u + 1013904223u;
        s = (static_cast<double>(seed >> 8) / (1u << 24)) * 2.0 - 1.0;
    }
    for (size_t i = 0, j = 0; start + i < out.size() && i < kDemoSampleRate * 2; ++i) {
        const size_t next = (j + 1) % period;
        const double sample = line[j];
        line[j] = 0.996 * 0.5 * (line[j] + line[next]);
        j = next;
        out[start + i] += level * sample;
    }
}

// A sung "ah": harmonics shaped by two vowel formants, with vibrato.
void sing(std::vector<double>& out, size_t start, size_t length, double frequency) {
    double phase = 0;
    for (size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kDemoSampleRate;
        const double vibrato = 1.0 + 0.012 * std::sin(2 * std::numbers::pi * 5.5 * t) * std::min(1.0, t);
        phase += 2 * std::numbers::pi * frequency * vibrato / kDemoSampleRate;
        double sample = 0;
        for (int h = 1; h <= 20; ++h) {
            const double f = frequency * h;
            const double formants =
                std::exp(-std::pow((f - 800) / 250, 2)) + 0.6 * std::exp(-std::pow((f - 1200) / 300, 2));
            sample += (0.15 / h + formants) * std::sin(h * phase);
        }
        const double envelope = std::min({1.0, t / 0.08, (static_cast<double>(length - i)) / (0.3 * kDemoSampleRate)});
        out[start + i] += 0.25 * envelope * sample;
    }
}

} // namespace

std::vector<StereoFrame> demoClip(double seconds) {
    const auto n = static_cast<size_t>(seconds * kDemoSampleRate);
    std::vector<double> plucked(n), voice(n);
    uint32_t seed = 12345;
    const double notes[][2] = {{0.0, 220.0}, {0.4, 277.18}, {0.8, 329.63}, {1.0, 440.0}, {1.2, 329.63}, {1.6, 246.94}};
    for (const auto& note : notes) pluck(plucked, static_cast<size_t>(note[0] * kDemoSampleRate), note[1], 0.7, seed);
    sing(voice, static_cast<size_t>(0.45 * seconds * kDemoSampleRate),
         static_cast<size_t>(0.5 * seconds * kDemoSampleRate), 196.0);

    double peak = 1e-9;
    for (size_t i = 0; i < n; ++i)
        peak =
            std::max({peak, std::abs(0.8 * plucked[i] + 0.5 * voice[i]), std::abs(0.5 * plucked[i] + 0.8 * voice[i])});
    const double scale = 0.7 * 32767 / peak;
    std::vector<StereoFrame> frames(n);
    for (size_t i = 0; i < n; ++i) {
        frames[i].left = static_cast<int16_t>(std::lrint(scale * (0.8 * plucked[i] + 0.5 * voice[i])));
        frames[i].right = static_cast<int16_t>(std::lrint(scale * (0.5 * plucked[i] + 0.8 * voice[i])));
    }
    return frames;
}

} // namespace fxtools
