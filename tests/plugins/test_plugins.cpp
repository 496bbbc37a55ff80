// The LADSPA library as a plug-in host loads it: one plug-in per operator
// that can stream, described from its declaration, rendering the module's
// bytes whatever the host's blocks, and keeping the plug-in rules.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <ladspa.h>

#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "frame/registry.h"
#include "support/harness.h"

using namespace host;
using namespace fxtest;

namespace {

const LADSPA_Descriptor* descriptorOf(const std::string& label) {
    static void* library = dlopen(FX_LADSPA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto list = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    for (unsigned long i = 0; const LADSPA_Descriptor* d = list(i); ++i)
        if (label == d->Label) return d;
    return nullptr;
}

// One plug-in instance with its port buffers.
struct Plugin {
    const LADSPA_Descriptor* d;
    LADSPA_Handle handle;
    std::vector<float> in[2], out[2];
    std::vector<float> controls;

    Plugin(const LADSPA_Descriptor* descriptor, unsigned long rate, std::vector<float> values)
        : d(descriptor), handle(descriptor->instantiate(descriptor, rate)), controls(std::move(values)) {
        for (auto* buffers : {in, out})
            for (int c = 0; c < 2; ++c) buffers[c].resize(4096);
        if (handle == nullptr) return;
        for (unsigned long p = 0; p < d->PortCount; ++p) {
            float* data = p < 2 ? in[p].data() : p < 4 ? out[p - 2].data() : &controls[p - 4];
            d->connect_port(handle, p, data);
        }
        d->activate(handle);
    }
    ~Plugin() {
        if (handle == nullptr) return;
        d->deactivate(handle);
        d->cleanup(handle);
    }

    // Runs the stereo samples through in blocks of the given sizes (cycled).
    std::vector<StereoFrame> render(const std::vector<StereoFrame>& frames, const std::vector<uint32_t>& blocks) {
        std::vector<StereoFrame> result;
        for (size_t done = 0, k = 0; done < frames.size(); ++k) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(blocks[k % blocks.size()], frames.size() - done));
            for (uint32_t i = 0; i < n; ++i) {
                in[0][i] = frames[done + i].left / 32768.0f;
                in[1][i] = frames[done + i].right / 32768.0f;
            }
            d->run(handle, n);
            for (uint32_t i = 0; i < n; ++i)
                result.push_back({static_cast<int16_t>(std::lrint(out[0][i] * 32768.0f)),
                                  static_cast<int16_t>(std::lrint(out[1][i] * 32768.0f))});
            done += n;
        }
        return result;
    }
};

std::vector<float> defaultsOf(const Module& module) {
    std::vector<float> values;
    for (const auto& c : module.controls()) values.push_back(static_cast<float>(c.defaultValue));
    return values;
}

// What fxhost renders: a fresh generator and the given control values.
std::vector<StereoFrame> fxhostRender(const Module& module, const MemoryClip& clip, const std::vector<float>& values) {
    RunOptions options;
    options.freshGenerator = true;
    options.controls = ControlValues{};
    for (size_t i = 0; i < values.size(); ++i) (*options.controls)[i] = static_cast<int32_t>(values[i]);
    auto source = clip;
    const RunResult run = runClip(module, source, options);
    EXPECT_TRUE(run.ok());
    return run.output;
}

// Other values than the defaults: the middle of every range (pulsar's
// random waveform, which draws as it goes).
std::vector<float> otherValuesOf(const Module& module) {
    std::vector<float> values;
    for (const auto& c : module.controls()) values.push_back(std::round((c.minimum + c.maximum) / 2.0f));
    if (module.path().ends_with("/pulsar.so")) values[1] = 4;
    return values;
}

// 34 video frames at 22 050 Hz: whole frames, as a plug-in, which never
// sees the clip's end, takes the last one.
MemoryClip wholeFramesClip() { return noiseClip(22050, 34 * 882, 4); }

} // namespace

TEST(Plugins, OneForEveryOperatorThatStreamsDescribedFromItsDeclaration) {
    size_t bridged = 0;
    for (const OperatorDeclaration* declaration : declaredOperators()) {
        SCOPED_TRACE(declaration->name);
        const LADSPA_Descriptor* d = descriptorOf(declaration->name);
        ASSERT_EQ(d != nullptr, bridgeable(*declaration));
        if (d == nullptr) continue;
        ++bridged;
        EXPECT_EQ(d->UniqueID, declaration->pluginId);
        EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
        auto module = loadOperator(declaration->name);
        ASSERT_EQ(d->PortCount, 4 + module->controls().size());
        for (const auto& c : module->controls()) {
            const LADSPA_PortRangeHint& hint = d->PortRangeHints[3 + c.slot];
            EXPECT_EQ(hint.LowerBound, c.minimum) << c.name;
            EXPECT_EQ(hint.UpperBound, c.maximum) << c.name;
            EXPECT_TRUE(LADSPA_IS_HINT_INTEGER(hint.HintDescriptor)) << c.name;
            EXPECT_THAT(d->PortNames[3 + c.slot], ::testing::StartsWith(c.name));
        }
    }
    EXPECT_EQ(bridged, pluginEntries().size());
}

// A LADSPA host tells plug-ins apart by their IDs alone.
TEST(Plugins, IdsAreGivenAndUnique) {
    std::set<uint32_t> ids;
    for (const RegistryEntry* entry : pluginEntries()) {
        SCOPED_TRACE(entry->declaration->name);
        EXPECT_NE(entry->declaration->pluginId, 0u);
        EXPECT_TRUE(ids.insert(entry->declaration->pluginId).second);
    }
}

TEST(Plugins, RenderFxhostsBytesInAnyBlocks) {
    std::mt19937 random(7);
    std::vector<uint32_t> randomBlocks;
    for (int i = 0; i < 64; ++i) randomBlocks.push_back(1 + random() % 4096);
    const std::vector<std::vector<uint32_t>> blockSizes = {{1}, {64}, {256}, {1000}, {4096}, randomBlocks};
    const MemoryClip clip = wholeFramesClip();
    for (const OperatorDeclaration* declaration : declaredOperators()) {
        if (!bridgeable(*declaration)) continue;
        auto module = loadOperator(declaration->name);
        for (const auto& values : {defaultsOf(*module), otherValuesOf(*module)}) {
            SCOPED_TRACE(std::string(declaration->name) + " with " + ::testing::PrintToString(values));
            const auto expected = fxhostRender(*module, clip, values);
            for (const auto& blocks : blockSizes) {
                Plugin plugin(descriptorOf(declaration->name), 22050, values);
                ASSERT_NE(plugin.handle, nullptr);
                EXPECT_EQ(plugin.render(clip.frames(), blocks), expected) << "blocks of " << blocks[0];
            }
        }
    }
}

TEST(Plugins, InstancesNeverShareValuesOrDraws) {
    // Two instances with other values, interleaved in one thread and run
    // side by side in two threads, each render what it renders alone.
    const MemoryClip clip = wholeFramesClip();
    for (const OperatorDeclaration* declaration : declaredOperators()) {
        if (!bridgeable(*declaration)) continue;
        SCOPED_TRACE(declaration->name);
        auto module = loadOperator(declaration->name);
        const std::vector<float> valuesA = defaultsOf(*module), valuesB = otherValuesOf(*module);
        const auto expectedA = fxhostRender(*module, clip, valuesA), expectedB = fxhostRender(*module, clip, valuesB);
        const LADSPA_Descriptor* d = descriptorOf(declaration->name);

        Plugin a(d, 22050, valuesA), b(d, 22050, valuesB);
        std::vector<StereoFrame> fromA, fromB;
        for (size_t done = 0; done < clip.frames().size(); done += 700) {
            const std::vector<StereoFrame> part(clip.frames().begin() + done,
                                                clip.frames().begin() + std::min(done + 700, clip.frames().size()));
            const auto outA = a.render(part, {700}), outB = b.render(part, {300});
            fromA.insert(fromA.end(), outA.begin(), outA.end());
            fromB.insert(fromB.end(), outB.begin(), outB.end());
        }
        EXPECT_EQ(fromA, expectedA) << "interleaved";
        EXPECT_EQ(fromB, expectedB) << "interleaved";

        for (int round = 0; round < 3; ++round) {
            std::vector<StereoFrame> threadA, threadB;
            std::thread first([&] { threadA = Plugin(d, 22050, valuesA).render(clip.frames(), {256}); });
            std::thread second([&] { threadB = Plugin(d, 22050, valuesB).render(clip.frames(), {441}); });
            first.join();
            second.join();
            EXPECT_EQ(threadA, expectedA) << "two threads, round " << round;
            EXPECT_EQ(threadB, expectedB) << "two threads, round " << round;
        }
    }
}

TEST(Plugins, ValuesTakeEffectWhenTheHostWritesThem) {
    // Written between activation and the first run (as Ardour writes a
    // session's values): the render is fxhost's at those values. Written
    // later: the effect starts again at the next block with them, so from
    // there on the render is fxhost's of the rest of the clip.
    const MemoryClip clip = wholeFramesClip();
    const size_t change = 10 * 882; // a whole number of video frames in
    const MemoryClip rest(22050, std::vector<StereoFrame>(clip.frames().begin() + change, clip.frames().end()));
    for (const OperatorDeclaration* declaration : declaredOperators()) {
        if (!bridgeable(*declaration)) continue;
        SCOPED_TRACE(declaration->name);
        auto module = loadOperator(declaration->name);
        const std::vector<float> defaults = defaultsOf(*module);
        std::vector<float> others = otherValuesOf(*module);
        if (others == defaults) // the middle of every range: the tops instead
            for (const auto& c : module->controls()) others[static_cast<size_t>(c.slot - 1)] = c.maximum;

        Plugin beforeFirstRun(descriptorOf(declaration->name), 22050, defaults);
        std::copy(others.begin(), others.end(), beforeFirstRun.controls.begin());
        EXPECT_EQ(beforeFirstRun.render(clip.frames(), {700}), fxhostRender(*module, clip, others));

        Plugin changed(descriptorOf(declaration->name), 22050, defaults);
        const std::vector<StereoFrame> head(clip.frames().begin(), clip.frames().begin() + change);
        EXPECT_EQ(changed.render(head, {1000}), fxhostRender(*module, MemoryClip(22050, head), defaults));
        std::copy(others.begin(), others.end(), changed.controls.begin());
        EXPECT_EQ(changed.render(rest.frames(), {333}), fxhostRender(*module, rest, others));
        // The same values again change nothing: no new start.
        Plugin unchanged(descriptorOf(declaration->name), 22050, defaults);
        auto whole = unchanged.render(head, {1000});
        std::copy(defaults.begin(), defaults.end(), unchanged.controls.begin());
        const auto tail = unchanged.render(rest.frames(), {1000});
        whole.insert(whole.end(), tail.begin(), tail.end());
        EXPECT_EQ(whole, fxhostRender(*module, clip, defaults));
    }
}

TEST(Plugins, KeepThePlugInRules) {
    const LADSPA_Descriptor* d = descriptorOf("tapline");
    ASSERT_NE(d, nullptr);
    const auto clip = noiseClip(44100, 5000, 9);
    // A rate the host's format cannot hold is refused.
    EXPECT_EQ(d->instantiate(d, 70000), nullptr);
    EXPECT_EQ(d->instantiate(d, 0), nullptr);
    // Runs of 0 and 1 frames; the same output as one run.
    Plugin whole(d, 44100, {50, 70, 150});
    const auto expected = whole.render(clip.frames(), {4096});
    Plugin small(d, 44100, {50, 70, 150});
    small.d->run(small.handle, 0);
    EXPECT_EQ(small.render(clip.frames(), {1, 0 + 1, 4096}), expected);
    // Deactivate then activate starts from silence again.
    small.d->deactivate(small.handle);
    small.d->activate(small.handle);
    EXPECT_EQ(small.render(clip.frames(), {4096}), expected);
    // Two instances never share state, even interleaved with other values.
    Plugin a(d, 44100, {50, 70, 150}), b(d, 44100, {100, 95, 1000});
    std::vector<StereoFrame> fromA;
    for (size_t done = 0; done < clip.frames().size(); done += 1000) {
        const std::vector<StereoFrame> part(clip.frames().begin() + done, clip.frames().begin() + done + 1000);
        const auto outA = a.render(part, {1000});
        fromA.insert(fromA.end(), outA.begin(), outA.end());
        b.render(part, {1000});
    }
    EXPECT_EQ(fromA, expected);
    // A control beyond its port's range is clamped to it.
    Plugin wild(d, 44100, {1e9f, -5, NAN}), bounds(d, 44100, {100, 5, 50});
    EXPECT_EQ(wild.render(clip.frames(), {4096}), bounds.render(clip.frames(), {4096}));
}

namespace {

// The default a LADSPA host derives from a port's hint, as the SDK says
// (none of our ports is logarithmic).
float hintDefault(const LADSPA_PortRangeHint& hint) {
    const float lo = hint.LowerBound, hi = hint.UpperBound;
    switch (hint.HintDescriptor & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
    case LADSPA_HINT_DEFAULT_LOW: return lo * 0.75f + hi * 0.25f;
    case LADSPA_HINT_DEFAULT_MIDDLE: return lo * 0.5f + hi * 0.5f;
    case LADSPA_HINT_DEFAULT_HIGH: return lo * 0.25f + hi * 0.75f;
    case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
    case LADSPA_HINT_DEFAULT_0: return 0;
    case LADSPA_HINT_DEFAULT_1: return 1;
    case LADSPA_HINT_DEFAULT_100: return 100;
    case LADSPA_HINT_DEFAULT_440: return 440;
    default: return NAN;
    }
}

std::string number(float value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

} // namespace

TEST(Plugins, NamesAHostsCommandParserTakes) {
    for (const RegistryEntry* entry : pluginEntries()) {
        const LADSPA_Descriptor* d = descriptorOf(entry->declaration->name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d->Name).find(':'), std::string::npos) << d->Name;
        EXPECT_THAT(d->Name, ::testing::StartsWith(std::string(entry->declaration->name) + " - "));
        for (unsigned long p = 0; p < d->PortCount; ++p)
            EXPECT_EQ(std::string(d->PortNames[p]).find(':'), std::string::npos) << d->PortNames[p];
    }
}

TEST(Plugins, ReadmeListsTheHintDefaultsThatAreNotTheDefaults) {
    // LADSPA states a default only as a bound or a fixed point of the range:
    // the README's table lists every control where that is not the default.
    std::string table = "| plug-in | control | default | LADSPA hint gives |\n|---|---|---|---|\n";
    for (const RegistryEntry* entry : pluginEntries()) {
        const LADSPA_Descriptor* d = descriptorOf(entry->declaration->name);
        auto module = loadOperator(entry->declaration->name);
        for (const auto& c : module->controls()) {
            const float hinted = hintDefault(d->PortRangeHints[3 + c.slot]);
            if (hinted == static_cast<float>(c.defaultValue)) continue;
            table += "| `" + std::string(d->Label) + "` | " + c.name + " | " + std::to_string(c.defaultValue) + " | " +
                     number(hinted) + " |\n";
        }
    }
    std::ifstream file(FX_README);
    std::stringstream readme;
    readme << file.rdbuf();
    const std::string text = readme.str(), begin = "<!-- ladspa-defaults: a test keeps it in step -->\n",
                      end = "<!-- /ladspa-defaults -->";
    const auto from = text.find(begin), to = text.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), table) << "README.md's LADSPA defaults table";
}
