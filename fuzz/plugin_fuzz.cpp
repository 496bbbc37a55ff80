// Plug-in bridge fuzzer: loads the LADSPA library and the LV2 library as a
// careless or hostile host would use them, and checks every instance against
// the same plug-in run plainly. A case is the bridge, the plug-in and a seed;
// from the seed come the host's sample rate (any, valid or not), the control
// values (in range, at the ends, far outside, NaN, ±Inf, fractions), the input
// (noise, silence, full scale, NaN, ±Inf, beyond ±1; long ones at the lowest
// rates too), and what the host does:
//   - blocks of 0 to 100 000 frames, in any order;
//   - input and output in one buffer (in place);
//   - control ports connected only after activation, or written with
//     garbage while it runs (taken at the next block: the effect starts
//     again there with the ports' lowest values);
//   - deactivate and activate again, and run the clip once more;
//   - a second instance (another plug-in or the same one with other values)
//     interleaved with it in one thread, or run at the same time in another;
//   - LV2: the transport position told at any frame of the clip (rolling,
//     stopped, backwards, a frame before the timeline's start), or one frame
//     told again at every block's start (a host whose clock stands still,
//     as Audacity's in applying an effect: told once, as the effect runs on).
// What must hold, with the sanitizers watching: an invalid rate is refused,
// every output sample is a finite value within ±1, and every pass over the
// clip gives exactly what the plug-in gives run alone in blocks of 4096, in
// its own buffers, once activated (with the garbage written after the same
// first block): the same bytes whatever the host does.
//
//   plugin_fuzz [--seconds S] [--seed N] [--replay FILE]... [PLUGIN...]
// A finding prints its case ("ladspa Hall 1234"); --replay runs the lines of
// FILE.
#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_driver.h"
#include "support/lv2_host.h"

namespace {

using fxtest::forgePosition;
using fxtest::uridMap;

constexpr uint32_t kMostBlock = 100000;
constexpr unsigned kRunSeconds = 60; // a case taking longer is as good as endless

// One plug-in as either bridge offers it: its control ports' ranges come
// from the LADSPA descriptor (the LV2 plug-in of the same name has the same
// ports in the same order).
struct PluginEntry {
    std::string name;
    const LADSPA_Descriptor* ladspa = nullptr;
    const LV2_Descriptor* lv2 = nullptr;
    std::vector<std::pair<float, float>> ranges; // per control port
};

enum class Bridge { ladspa, lv2 };

// An instance through either bridge, with the host's buffers.
class Instance {
public:
    Instance(const PluginEntry& plugin, Bridge bridge, double rate) : plugin_(plugin), bridge_(bridge) {
        if (bridge == Bridge::ladspa) {
            if (rate >= 0 && rate <= 1e12 && rate == std::floor(rate))
                handle_ = plugin.ladspa->instantiate(plugin.ladspa, static_cast<unsigned long>(rate));
        } else {
            const LV2_Feature map{LV2_URID__map, &uridMap};
            const LV2_Feature* const features[] = {&map, nullptr};
            handle_ = plugin.lv2->instantiate(plugin.lv2, rate, "/nonexistent/", features);
        }
    }
    ~Instance() {
        if (handle_ == nullptr) return;
        if (active_) deactivate();
        bridge_ == Bridge::ladspa ? plugin_.ladspa->cleanup(handle_) : plugin_.lv2->cleanup(handle_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return handle_ != nullptr; }
    void connect(unsigned port, float* data) {
        bridge_ == Bridge::ladspa ? plugin_.ladspa->connect_port(handle_, port, data)
                                  : plugin_.lv2->connect_port(handle_, port, data);
    }
    void activate() {
        bridge_ == Bridge::ladspa ? plugin_.ladspa->activate(handle_) : plugin_.lv2->activate(handle_);
        active_ = true;
    }
    void deactivate() {
        bridge_ == Bridge::ladspa ? plugin_.ladspa->deactivate(handle_) : plugin_.lv2->deactivate(handle_);
        active_ = false;
    }
    void run(uint32_t frames) {
        bridge_ == Bridge::ladspa ? plugin_.ladspa->run(handle_, frames) : plugin_.lv2->run(handle_, frames);
    }

private:
    const PluginEntry& plugin_;
    Bridge bridge_;
    void* handle_ = nullptr;
    bool active_ = false;
};

// What one instance does with the clip: everything drawn from the case's seed.
struct Plan {
    std::vector<float> controls;        // the values at activation
    bool inPlace = false;               // output written over the input
    bool connectLate = false;           // control ports connected after activation
    bool scribble = false;              // control ports overwritten while it runs
    int passes = 1;                     // activations, each over the whole clip
    std::vector<uint32_t> blocks;       // cycled
    std::optional<uint32_t> firstBlock; // before the cycle, when set
    struct Told {                       // LV2: the transport position told at a frame of the clip
        uint64_t at;
        int64_t frame;
        float speed;
    };
    std::vector<Told> told;          // by `at`, each frame told once
    std::optional<int64_t> standing; // LV2: this frame told rolling at every block's start
};

struct Stereo {
    std::vector<float> left, right;
    bool operator==(const Stereo& other) const {
        auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
        };
        return same(left, other.left) && same(right, other.right);
    }
};

// One pass's worth of host work for an instance, done in steps so that two
// instances can take turns in one thread.
class Runner {
public:
    Runner(const PluginEntry& plugin, Bridge bridge, double rate, const Plan& plan, const Stereo& input)
        : instance_(plugin, bridge, rate), bridge_(bridge), plan_(plan), input_(input), ports_(plugin.ranges.size()) {
        for (auto& b : buffers_) b.assign(kMostBlock, 0.0f);
        controls_ = plan.controls;
    }
    bool valid() const { return instance_.valid(); }

    // Starts a pass: activation, with the controls connected before or after.
    void begin() {
        controls_ = plan_.controls;
        for (unsigned c = 0; c < 2; ++c) instance_.connect(c, buffers_[c].data());
        for (unsigned c = 0; c < 2; ++c) instance_.connect(2 + c, buffers_[plan_.inPlace ? c : 2 + c].data());
        if (!plan_.connectLate) connectControls();
        instance_.activate();
        if (plan_.connectLate) connectControls();
        done_ = block_ = told_ = 0; // each pass from the plan's first block
        output_ = {};
    }
    // Runs the next block; false once the clip is done (the pass ends).
    bool step() {
        const size_t length = input_.left.size();
        if (done_ >= length) {
            instance_.deactivate();
            return false;
        }
        const uint32_t wanted = block_ == 0 && plan_.firstBlock
                                    ? *plan_.firstBlock
                                    : plan_.blocks[(block_ - (plan_.firstBlock ? 1 : 0)) % plan_.blocks.size()];
        ++block_;
        const auto n = static_cast<uint32_t>(std::min<size_t>(wanted, length - done_));
        std::copy_n(input_.left.begin() + static_cast<ptrdiff_t>(done_), n, buffers_[0].begin());
        std::copy_n(input_.right.begin() + static_cast<ptrdiff_t>(done_), n, buffers_[1].begin());
        if (bridge_ == Bridge::lv2) tellPositions(n);
        instance_.run(n);
        if (plan_.scribble) // from the first run on: what the next block takes
            for (size_t p = 0; p < controls_.size(); ++p)
                controls_[p] = p % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -1e30f * float(block_);
        const auto& outLeft = buffers_[plan_.inPlace ? 0 : 2];
        const auto& outRight = buffers_[plan_.inPlace ? 1 : 3];
        output_.left.insert(output_.left.end(), outLeft.begin(), outLeft.begin() + n);
        output_.right.insert(output_.right.end(), outRight.begin(), outRight.begin() + n);
        done_ += n;
        return true;
    }
    const Stereo& output() const { return output_; }

private:
    void connectControls() {
        for (unsigned p = 0; p < ports_; ++p) instance_.connect(4 + p, &controls_[p]);
        if (bridge_ == Bridge::lv2) instance_.connect(4 + ports_, reinterpret_cast<float*>(sequence_));
    }

    // The block's sequence: the positions told within its frames (or at its
    // start, for a block of none).
    void tellPositions(uint32_t n) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &uridMap);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(sequence_), sizeof sequence_);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (plan_.standing) {
            lv2_atom_forge_frame_time(&forge, 0);
            forgePosition(forge, *plan_.standing, 1);
        }
        for (; told_ < plan_.told.size() && plan_.told[told_].at < done_ + std::max<uint32_t>(n, 1); ++told_) {
            const Plan::Told& t = plan_.told[told_];
            lv2_atom_forge_frame_time(&forge, static_cast<int64_t>(t.at - done_));
            forgePosition(forge, t.frame, t.speed);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    Instance instance_;
    Bridge bridge_;
    Plan plan_;
    const Stereo& input_;
    size_t ports_;
    std::vector<float> buffers_[4];
    std::vector<float> controls_;
    Stereo output_;
    size_t done_ = 0, block_ = 0, told_ = 0;
    alignas(8) uint64_t sequence_[128] = {};
};

// Every pass of a runner (all its activations), alone.
std::vector<Stereo> runAlone(Runner& runner, int passes) {
    std::vector<Stereo> outputs;
    for (int p = 0; p < passes; ++p) {
        runner.begin();
        while (runner.step()) {
        }
        outputs.push_back(runner.output());
    }
    return outputs;
}

// What a finding says about an output: "" when it is the expected one.
std::string judge(const Stereo& got, const Stereo& expected, const std::string& what) {
    for (const auto* channel : {&got.left, &got.right})
        for (const float v : *channel)
            if (!(std::fabs(v) <= 1.0f)) return what + ": an output sample is " + std::to_string(v);
    if (got == expected) return "";
    size_t at = 0;
    while (at < std::min(got.left.size(), expected.left.size()) && got.left[at] == expected.left[at] &&
           got.right[at] == expected.right[at])
        ++at;
    return what + ": differs from the plug-in run alone from frame " + std::to_string(at) + " of " +
           std::to_string(expected.left.size());
}

struct Case {
    Bridge bridge;
    std::string plugin;
    uint64_t seed;
    std::string text() const {
        return std::string(bridge == Bridge::ladspa ? "ladspa " : "lv2 ") + plugin + " " + std::to_string(seed);
    }
};

class Fuzzer {
public:
    explicit Fuzzer(std::vector<PluginEntry> plugins) : plugins_(std::move(plugins)) {}
    const std::vector<PluginEntry>& plugins() const { return plugins_; }
    const PluginEntry* find(const std::string& name) const {
        for (const auto& p : plugins_)
            if (p.name == name) return &p;
        return nullptr;
    }

    // Runs one case; "" when all held.
    std::string run(const Case& c) {
        const PluginEntry* plugin = find(c.plugin);
        if (plugin == nullptr) return "no plug-in " + c.plugin;
        random_.seed(c.seed);
        const double rate = pickRate(c.bridge);
        const bool validRate = rate >= 1 && rate <= 65535 && rate == std::floor(rate);
        {
            const Instance probe(*plugin, c.bridge, rate);
            if (!validRate) return probe.valid() ? "instantiated at the invalid rate " + std::to_string(rate) : "";
            if (!probe.valid()) return ""; // an operator that cannot run at this rate
        }
        const Stereo input = pickInput(static_cast<uint32_t>(rate));
        const Plan plan = pickPlan(*plugin, c.bridge, input.left.size(), rate);
        // The partner: another plug-in, or the same with other values.
        const PluginEntry& other = chance(40) ? *plugin : plugins_[pick(plugins_.size())];
        const Plan otherPlan = pickPlan(other, c.bridge, input.left.size(), rate);
        const int together = static_cast<int>(pick(3)); // 0 alone, 1 interleaved, 2 two threads

        Stereo expected = plainRun(*plugin, c.bridge, rate, plan, input);
        Runner runner(*plugin, c.bridge, rate, plan, input);
        if (!runner.valid()) return "an instance refused a rate another took";
        std::vector<Stereo> outputs, otherOutputs;
        Stereo otherExpected;
        if (together == 0) {
            outputs = runAlone(runner, plan.passes);
        } else {
            otherExpected = plainRun(other, c.bridge, rate, otherPlan, input);
            Runner partner(other, c.bridge, rate, otherPlan, input);
            if (!partner.valid()) {
                outputs = runAlone(runner, plan.passes);
            } else if (together == 1) {
                for (int p = 0; p < std::max(plan.passes, otherPlan.passes); ++p) {
                    bool mine = p < plan.passes, theirs = p < otherPlan.passes;
                    if (mine) runner.begin();
                    if (theirs) partner.begin();
                    for (bool going = true; going;) {
                        const bool a = mine && runner.step();
                        const bool b = theirs && partner.step();
                        going = a || b;
                        mine = mine && a;
                        theirs = theirs && b;
                    }
                    if (p < plan.passes) outputs.push_back(runner.output());
                    if (p < otherPlan.passes) otherOutputs.push_back(partner.output());
                }
            } else {
                std::thread second([&] { otherOutputs = runAlone(partner, otherPlan.passes); });
                outputs = runAlone(runner, plan.passes);
                second.join();
            }
        }
        for (size_t p = 0; p < outputs.size(); ++p)
            if (auto problem = judge(outputs[p], expected, "pass " + std::to_string(p + 1)); !problem.empty())
                return problem + describe(rate, plan, together);
        for (size_t p = 0; p < otherOutputs.size(); ++p)
            if (auto problem =
                    judge(otherOutputs[p], otherExpected, other.name + " beside it, pass " + std::to_string(p + 1));
                !problem.empty())
                return problem + describe(rate, plan, together);
        return "";
    }

private:
    uint64_t pick(uint64_t n) { return n == 0 ? 0 : random_() % n; }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    double pickRate(Bridge bridge) {
        static constexpr double kRates[] = {1, 2, 7, 8000, 11025, 22050, 44100, 48000, 65535};
        static constexpr double kInvalid[] = {0, 65536, 70000, 192000, 4294967296.0};
        if (chance(10)) {
            if (bridge == Bridge::lv2 && chance(50)) {
                const double odd[] = {44100.5, -44100, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, 0.25};
                return odd[pick(std::size(odd))];
            }
            return kInvalid[pick(std::size(kInvalid))];
        }
        return chance(80) ? kRates[pick(std::size(kRates))] : static_cast<double>(1 + pick(65535));
    }

    // Up to two seconds; below 100 Hz, one input in five up to 90 000 frames,
    // over which slow waves turn through many radians.
    Stereo pickInput(uint32_t rate) {
        const uint64_t most = rate < 100 && chance(20) ? 90000 : std::min<uint64_t>(uint64_t{rate} * 2, 90000);
        const size_t length = chance(10) ? pick(3) : pick(most + 1);
        Stereo input{std::vector<float>(length), std::vector<float>(length)};
        const int kind = static_cast<int>(pick(5));
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (size_t i = 0; i < length; ++i) {
            float l = 0, r = 0;
            if (kind == 1) l = r = (i / 100) % 2 == 0 ? 1.0f : -1.0f; // full scale
            if (kind >= 2) {
                l = unit(random_);
                r = unit(random_) * 0.01f;
            }
            if (kind == 4 && chance(2)) { // a hostile host's samples
                const float wild[] = {
                    std::numeric_limits<float>::quiet_NaN(), HUGE_VALF, -HUGE_VALF, 2.0f, -7.5f, 1e-40f, -0.0f};
                l = wild[pick(std::size(wild))];
                r = wild[pick(std::size(wild))];
            }
            input.left[i] = l;
            input.right[i] = r;
        }
        return input;
    }

    float pickValue(float lo, float hi) {
        switch (pick(12)) {
        case 0: return lo;
        case 1: return hi;
        case 2: return std::numeric_limits<float>::quiet_NaN();
        case 3: return HUGE_VALF;
        case 4: return -HUGE_VALF;
        case 5: return chance(50) ? 1e30f : -1e30f;
        case 6: return std::floor(lo + (hi - lo) * static_cast<float>(pick(1000)) / 1000.0f) + 0.5f;
        case 7: return 1e-40f;
        default: return std::round(lo + (hi - lo) * static_cast<float>(pick(1001)) / 1000.0f);
        }
    }

    Plan pickPlan(const PluginEntry& plugin, Bridge bridge, size_t length, double rate) {
        Plan plan;
        if (bridge == Bridge::lv2 && chance(30)) {
            const auto frame = [&] {
                return chance(10) ? -static_cast<int64_t>(pick(1000))
                                  : static_cast<int64_t>(pick(static_cast<uint64_t>(rate) * 3 + 1));
            };
            if (chance(20)) plan.standing = frame();
            for (size_t k = plan.standing ? 0 : 1 + pick(3); k > 0; --k) {
                const float speeds[] = {1, 1, 0, -1, 0.5f, std::numeric_limits<float>::quiet_NaN()};
                const Plan::Told t{pick(length + 1), frame(), speeds[pick(std::size(speeds))]};
                if (std::none_of(plan.told.begin(), plan.told.end(),
                                 [&](const Plan::Told& o) { return o.frame == t.frame; }))
                    plan.told.push_back(t);
            }
            std::sort(plan.told.begin(), plan.told.end(),
                      [](const Plan::Told& a, const Plan::Told& b) { return a.at < b.at; });
        }
        for (const auto& [lo, hi] : plugin.ranges) plan.controls.push_back(pickValue(lo, hi));
        plan.inPlace = chance(40);
        plan.connectLate = chance(20);
        plan.scribble = chance(20);
        plan.passes = chance(30) ? 2 + static_cast<int>(pick(2)) : 1;
        const uint32_t sizes[] = {0, 1, 2, 63, 64, 256, 441, 1000, 4096, 65536, kMostBlock};
        const size_t count = 1 + pick(8);
        for (size_t i = 0; i < count; ++i)
            plan.blocks.push_back(chance(60) ? sizes[pick(std::size(sizes))]
                                             : static_cast<uint32_t>(pick(uint64_t{kMostBlock} + 1)));
        if (std::all_of(plan.blocks.begin(), plan.blocks.end(), [](uint32_t b) { return b == 0; }))
            plan.blocks.push_back(1);
        return plan;
    }

    // The plug-in run plainly: its own buffers, blocks of 4096, one
    // activation; garbage written after the plan's first block, as the plan has it.
    static Stereo plainRun(const PluginEntry& plugin, Bridge bridge, double rate, const Plan& plan,
                           const Stereo& input) {
        Plan plain;
        plain.controls = plan.controls;
        plain.blocks = {4096};
        plain.scribble = plan.scribble;
        plain.told = plan.told;
        if (plan.standing) plain.told = {{0, *plan.standing, 1}};
        if (plan.scribble) plain.firstBlock = plan.blocks[0];
        Runner runner(plugin, bridge, rate, plain, input);
        return runAlone(runner, 1).front();
    }

    static std::string describe(double rate, const Plan& plan, int together) {
        std::ostringstream s;
        s << " (rate " << rate << ", "
          << (together == 0   ? "alone"
              : together == 1 ? "interleaved"
                              : "two threads")
          << (plan.inPlace ? ", in place" : "") << (plan.connectLate ? ", controls connected late" : "")
          << (plan.scribble ? ", controls overwritten while running" : "") << ", " << plan.passes << " passes)";
        return s.str();
    }

    std::vector<PluginEntry> plugins_;
    std::mt19937_64 random_;
};

std::vector<PluginEntry> loadPlugins(std::string& error) {
    void* ladspa = dlopen(FX_LADSPA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void* lv2 = dlopen(FX_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (ladspa == nullptr || lv2 == nullptr) {
        error = dlerror();
        return {};
    }
    auto ladspaList = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa, "ladspa_descriptor"));
    auto lv2List = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2, "lv2_descriptor"));
    std::vector<PluginEntry> plugins;
    for (unsigned long i = 0; const LADSPA_Descriptor* d = ladspaList(i); ++i) {
        PluginEntry entry;
        entry.name = d->Label;
        entry.ladspa = d;
        for (unsigned long p = 4; p < d->PortCount; ++p)
            entry.ranges.emplace_back(d->PortRangeHints[p].LowerBound, d->PortRangeHints[p].UpperBound);
        for (uint32_t k = 0; const LV2_Descriptor* l = lv2List(k); ++k)
            if (std::string(l->URI) == "urn:audio-operators:" + entry.name) entry.lv2 = l;
        if (entry.lv2 == nullptr) {
            error = "no LV2 plug-in for " + entry.name;
            return {};
        }
        plugins.push_back(entry);
    }
    if (plugins.empty()) error = "no plug-ins in " FX_LADSPA_LIBRARY;
    return plugins;
}

std::string currentCase;

extern "C" void onTimeout(int) {
    const char prefix[] = "\nplugin_fuzz: endless run: ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, currentCase.data(), currentCase.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(3);
}

} // namespace

int main(int argc, char** argv) {
    const fxfuzz::Options options = fxfuzz::readOptions(argc, argv);
    const std::vector<std::string>& only = options.only;
    signal(SIGALRM, onTimeout);
    std::string error;
    std::vector<PluginEntry> plugins = loadPlugins(error);
    if (plugins.empty()) {
        std::fprintf(stderr, "plugin_fuzz: %s\n", error.c_str());
        return 2;
    }
    Fuzzer fuzzer(plugins);
    int findings = 0;
    uint64_t runs = 0;
    auto runCase = [&](const Case& c) {
        currentCase = c.text();
        alarm(kRunSeconds);
        const std::string problem = fuzzer.run(c);
        alarm(0);
        ++runs;
        if (problem.empty()) return;
        std::fprintf(stderr, "plugin_fuzz: %s\n  case: %s\n", problem.c_str(), c.text().c_str());
        ++findings;
    };
    const bool replayed = fxfuzz::replayCases("plugin_fuzz", options.replays, [&](const std::string& line) {
        std::istringstream words(line);
        std::string bridge, name;
        uint64_t caseSeed = 0;
        if (words >> bridge >> name >> caseSeed)
            runCase({bridge == "lv2" ? Bridge::lv2 : Bridge::ladspa, name, caseSeed});
    });
    if (!replayed) return 2;
    fxfuzz::runFor(options.seconds, options.seed, [&](std::mt19937_64& random) {
        const PluginEntry& plugin = fuzzer.plugins()[random() % fuzzer.plugins().size()];
        if (!only.empty() && std::find(only.begin(), only.end(), plugin.name) == only.end()) return;
        runCase({random() % 2 == 0 ? Bridge::ladspa : Bridge::lv2, plugin.name, random()});
    });
    std::printf("plugin_fuzz: seed %llu, %llu cases over %zu plug-ins in LADSPA and LV2, %d findings\n",
                static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(runs), plugins.size(),
                findings);
    return findings == 0 ? 0 : 1;
}
