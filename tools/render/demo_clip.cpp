#include "demo_clip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/crmath.h"

namespace fxtools {

namespace {

// The maths the clip is made with: the project's own, so that every build
// makes the same clip.
double sine(double x) { return crmath::sin(x); }
double exponential(double x) { return crmath::exp(x); }
int16_t nearestSample(double x) { return static_cast<int16_t>(std::lrint(x)); }

constexpr double kTwoPi = 2 * std::numbers::pi;

// A plucked string: a burst of noise circulating through a damped delay
// line. The burst is made zero-mean, so the string holds no offset.
void pluck(std::vector<double>& out, size_t start, double frequency, double level, uint32_t& seed) {
    const auto period = static_cast<size_t>(kDemoSampleRate / frequency);
    std::vector<double> line(period);
    double sum = 0;
    for (double& s : line) {
        seed = seed * 1664525u + 1013904223u;
        s = (static_cast<double>(seed >> 8) / (1u << 24)) * 2.0 - 1.0;
        sum += s;
    }
    for (double& s : line) s -= sum / static_cast<double>(period);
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
        const double vibrato = 1.0 + 0.012 * sine(kTwoPi * 5.5 * t) * std::min(1.0, t);
        phase += kTwoPi * frequency * vibrato / kDemoSampleRate;
        double sample = 0;
        for (int h = 1; h <= 20; ++h) {
            const double f = frequency * h;
            const double low = (f - 800) / 250, high = (f - 1200) / 300;
            const double formants = exponential(-low * low) + 0.6 * exponential(-high * high);
            sample += (0.15 / h + formants) * sine(h * phase);
        }
        const double envelope = std::min({1.0, t / 0.08, (static_cast<double>(length - i)) / (0.3 * kDemoSampleRate)});
        out[start + i] += 0.25 * envelope * sample;
    }
}

// Mains hum under the whole clip: 50 Hz and its third harmonic, the kind of
// fault hum removal takes out.
void hum(std::vector<double>& out, double level) {
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kDemoSampleRate;
        out[i] += level * (sine(kTwoPi * 50 * t) + 0.5 * sine(kTwoPi * 150 * t));
    }
}

} // namespace

std::vector<StereoFrame> demoClip(double seconds) {
    const auto n = static_cast<size_t>(seconds * kDemoSampleRate);
    std::vector<double> plucked(n), voice(n), mains(n);
    uint32_t seed = 12345;
    const double notes[][2] = {{0.0, 220.0}, {0.4, 277.18}, {0.8, 329.63}, {1.0, 440.0}, {1.2, 329.63}, {1.6, 246.94}};
    for (const auto& note : notes) pluck(plucked, static_cast<size_t>(note[0] * kDemoSampleRate), note[1], 0.7, seed);
    sing(voice, static_cast<size_t>(0.45 * seconds * kDemoSampleRate),
         static_cast<size_t>(0.5 * seconds * kDemoSampleRate), 196.0);
    hum(mains, 0.02);

    // Left and right mix the parts apart; each loses what offset the mix
    // has left, so the clip's mean is zero to within a rounding.
    std::vector<double> channels[2] = {std::vector<double>(n), std::vector<double>(n)};
    const double weights[2][3] = {{0.8, 0.5, 1.0}, {0.5, 0.8, 1.0}};
    double peak = 1e-9;
    for (int c = 0; c < 2; ++c) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i) {
            channels[c][i] = weights[c][0] * plucked[i] + weights[c][1] * voice[i] + weights[c][2] * mains[i];
            sum += channels[c][i];
        }
        for (double& s : channels[c]) {
            s -= sum / static_cast<double>(n);
            peak = std::max(peak, std::abs(s));
        }
    }
    const double scale = kDemoPeak * 32767 / peak;
    std::vector<StereoFrame> frames(n);
    for (size_t i = 0; i < n; ++i)
        frames[i] = {nearestSample(scale * channels[0][i]), nearestSample(scale * channels[1][i])};
    return frames;
}

} // namespace fxtools
