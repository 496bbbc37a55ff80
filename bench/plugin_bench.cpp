// The DSP load of every LADSPA plug-in of ours beside the nearest plug-in of
// swh, TAP or CMT (Debian's swh-plugins, tap-plugins, cmt) doing the same
// job: each one's run() timed on 10 s of 48 kHz stereo noise and tone at
// 64-, 256- and 1024-frame blocks, in nanoseconds of processor time per
// stereo frame (median of the repetitions). A peer with one channel runs as
// two instances, one a channel; one with a mono input and stereo output (a
// reverb) as one. The ratio is ours / peer (below 1: ours is faster).
//   plugin_bench [--seconds S] [--repetitions N] [--peers DIR] OURS.so [LABEL...]
// Prints figures; it never passes or fails anything.
#include <dlfcn.h>
#include <ladspa.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/registry.h"

namespace {

// The nearest peer of each plug-in, from its declaration: its library, its
// label, and control values other than its defaults (port index = value),
// chosen to do the same job as ours at its defaults.
struct Peer {
    std::string library, label;
    std::vector<std::pair<unsigned, float>> settings;
};

// "LIBRARY LABEL [PORT=VALUE]..."
Peer readPeer(const char* text) {
    Peer peer;
    std::istringstream words(text);
    words >> peer.library >> peer.label;
    for (std::string setting; words >> setting;) {
        const size_t equals = setting.find('=');
        peer.settings.emplace_back(static_cast<unsigned>(std::stoul(setting.substr(0, equals))),
                                   std::stof(setting.substr(equals + 1)));
    }
    return peer;
}

const std::map<std::string, Peer>& peers() {
    static const std::map<std::string, Peer> table = [] {
        std::map<std::string, Peer> all;
        for (const OperatorDeclaration* d : declaredOperators())
            if (d->pluginPeer != nullptr) all.emplace(d->name, readPeer(d->pluginPeer));
        return all;
    }();
    return table;
}

constexpr unsigned long kRate = 48000;
constexpr std::array<unsigned, 3> kBlocks = {64, 256, 1024};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A library's descriptor by label; the library stays loaded.
const LADSPA_Descriptor* findPlugin(const std::string& path, const std::string& label) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto describe = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    if (describe == nullptr) return nullptr;
    for (unsigned long i = 0;; ++i) {
        const LADSPA_Descriptor* d = describe(i);
        if (d == nullptr) return nullptr;
        if (label == d->Label) return d;
    }
}

// A control port's default as LADSPA's hints give it.
float defaultValue(const LADSPA_PortRangeHint& hint) {
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    float lo = hint.LowerBound, hi = hint.UpperBound;
    if (LADSPA_IS_HINT_SAMPLE_RATE(h)) lo *= kRate, hi *= kRate;
    const bool logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h) && lo > 0 && hi > 0;
    auto between = [&](float share) {
        return logarithmic ? std::exp(std::log(lo) * (1 - share) + std::log(hi) * share)
                           : lo * (1 - share) + hi * share;
    };
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_LOW: return between(0.25f);
    case LADSPA_HINT_DEFAULT_MIDDLE: return between(0.5f);
    case LADSPA_HINT_DEFAULT_HIGH: return between(0.75f);
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_0: return 0;
    case LADSPA_HINT_DEFAULT_1: return 1;
    case LADSPA_HINT_DEFAULT_100: return 100;
    case LADSPA_HINT_DEFAULT_440: return 440;
    default: return LADSPA_IS_HINT_BOUNDED_BELOW(h) ? lo : 0;
    }
}

// One plug-in set up to process stereo: one instance, or one a channel.
class StereoRun {
public:
    StereoRun(const LADSPA_Descriptor& d, const std::vector<std::pair<unsigned, float>>& settings) : d_(d) {
        std::vector<unsigned> inputs, outputs;
        for (unsigned long p = 0; p < d.PortCount; ++p) {
            const LADSPA_PortDescriptor kind = d.PortDescriptors[p];
            if (LADSPA_IS_PORT_AUDIO(kind)) (LADSPA_IS_PORT_INPUT(kind) ? inputs : outputs).push_back(p);
        }
        const size_t instances = inputs.size() == 1 && outputs.size() == 1 ? 2 : 1;
        controls_.assign(d.PortCount, 0.0f);
        for (unsigned long p = 0; p < d.PortCount; ++p) controls_[p] = defaultValue(d.PortRangeHints[p]);
        for (const auto& [port, value] : settings) controls_[port] = value;
        for (size_t k = 0; k < instances; ++k) {
            LADSPA_Handle h = d.instantiate(&d, kRate);
            if (h == nullptr) continue;
            for (unsigned long p = 0; p < d.PortCount; ++p)
                if (LADSPA_IS_PORT_CONTROL(d.PortDescriptors[p])) d.connect_port(h, p, &controls_[p]);
            for (size_t i = 0; i < inputs.size(); ++i) connections_.push_back({h, inputs[i], true, k + i});
            for (size_t i = 0; i < outputs.size(); ++i) connections_.push_back({h, outputs[i], false, k + i});
            handles_.push_back(h);
        }
    }
    ~StereoRun() {
        for (LADSPA_Handle h : handles_) {
            if (d_.deactivate != nullptr) d_.deactivate(h);
            d_.cleanup(h);
        }
    }
    bool ok() const { return !handles_.empty(); }

    // CPU seconds for the whole signal in blocks of `block` frames.
    double time(const std::vector<float> (&in)[2], std::vector<float> (&out)[2], unsigned block) {
        for (LADSPA_Handle h : handles_) {
            if (d_.deactivate != nullptr) d_.deactivate(h);
            if (d_.activate != nullptr) d_.activate(h);
        }
        const size_t frames = in[0].size();
        const double start = cpuSeconds();
        for (size_t at = 0; at < frames; at += block) {
            const auto n = static_cast<unsigned long>(std::min<size_t>(block, frames - at));
            for (const Connection& c : connections_) {
                const size_t channel = std::min<size_t>(c.channel, 1);
                d_.connect_port(c.handle, c.port,
                                c.input ? const_cast<float*>(in[channel].data() + at) : out[channel].data() + at);
            }
            for (LADSPA_Handle h : handles_) d_.run(h, n);
        }
        return cpuSeconds() - start;
    }

private:
    struct Connection {
        LADSPA_Handle handle;
        unsigned long port;
        bool input;
        size_t channel;
    };
    const LADSPA_Descriptor& d_;
    std::vector<float> controls_;
    std::vector<LADSPA_Handle> handles_;
    std::vector<Connection> connections_;
};

// Median nanoseconds per stereo frame at each block size; empty when the
// plug-in cannot run.
std::vector<double> nsPerFrame(const LADSPA_Descriptor* d, const std::vector<std::pair<unsigned, float>>& settings,
                               const std::vector<float> (&in)[2], int repetitions) {
    if (d == nullptr) return {};
    StereoRun run(*d, settings);
    if (!run.ok()) return {};
    std::vector<float> out[2] = {std::vector<float>(in[0].size()), std::vector<float>(in[0].size())};
    std::vector<double> figures;
    for (const unsigned block : kBlocks) {
        std::vector<double> seconds;
        for (int r = 0; r < repetitions; ++r) seconds.push_back(run.time(in, out, block));
        std::sort(seconds.begin(), seconds.end());
        figures.push_back(seconds[seconds.size() / 2] / static_cast<double>(in[0].size()) * 1e9);
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int repetitions = 5;
    std::string peerDirectory = "/usr/lib/ladspa", ours;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::max(0.1, std::atof(argv[++i]));
        else if (arg == "--repetitions" && i + 1 < argc)
            repetitions = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--peers" && i + 1 < argc)
            peerDirectory = argv[++i];
        else if (ours.empty())
            ours = arg;
        else
            only.push_back(arg);
    }
    if (ours.empty()) {
        std::fprintf(stderr, "usage: plugin_bench [--seconds S] [--repetitions N] [--peers DIR] OURS.so [LABEL...]\n");
        return 2;
    }
    void* library = dlopen(ours.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto describe =
        library ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor")) : nullptr;
    if (describe == nullptr) {
        std::fprintf(stderr, "plugin_bench: %s: not a LADSPA library\n", ours.c_str());
        return 1;
    }

    // Pink-ish noise and a 440 Hz tone at half scale, left and right apart.
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<float> in[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    uint32_t seed = 1;
    float held[2] = {0, 0};
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            seed = seed * 1664525u + 1013904223u;
            held[c] = 0.9f * held[c] + 0.1f * (static_cast<float>(seed >> 8) / (1u << 24) * 2 - 1);
            in[c][i] = 0.25f * static_cast<float>(std::sin(2 * 3.141592653589793 * 440 * i / kRate)) + 2.0f * held[c];
        }

    std::printf("%.0f s of 48 kHz stereo, %d repetitions, ns of processor time per stereo frame at blocks of "
                "64 / 256 / 1024 frames; ratio ours / peer\n",
                seconds, repetitions);
    std::printf("%-11s %7s %7s %7s  %-18s %7s %7s %7s  %5s %5s %5s\n", "plug-in", "64", "256", "1024", "peer", "64",
                "256", "1024", "64", "256", "1024");
    for (unsigned long i = 0;; ++i) {
        const LADSPA_Descriptor* d = describe(i);
        if (d == nullptr) break;
        const std::string label = d->Label;
        if (!only.empty() && std::find(only.begin(), only.end(), label) == only.end()) continue;
        const std::vector<double> mine = nsPerFrame(d, {}, in, repetitions);
        std::printf("%-11s", label.c_str());
        for (size_t k = 0; k < kBlocks.size(); ++k) std::printf(" %7.2f", k < mine.size() ? mine[k] : NAN);
        const auto peer = peers().find(label);
        if (peer == peers().end()) {
            std::printf("  %-18s\n", "(no peer)");
            continue;
        }
        const LADSPA_Descriptor* p = findPlugin(peerDirectory + "/" + peer->second.library, peer->second.label);
        const std::vector<double> theirs = nsPerFrame(p, peer->second.settings, in, repetitions);
        std::printf("  %-18s", p != nullptr ? peer->second.label.c_str() : "(not installed)");
        for (size_t k = 0; k < kBlocks.size(); ++k) std::printf(" %7.2f", k < theirs.size() ? theirs[k] : NAN);
        std::printf(" ");
        for (size_t k = 0; k < kBlocks.size(); ++k)
            std::printf(" %5.2f", k < theirs.size() && k < mine.size() ? mine[k] / theirs[k] : NAN);
        std::printf("\n");
    }
    return 0;
}
