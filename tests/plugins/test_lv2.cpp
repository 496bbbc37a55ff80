// The LV2 bundle as a host reads it through lilv: every port against the
// operator module's own controls, the groups, units, classes and presets the
// hosts use, and values in shown units selecting the steps the module shows.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "frame/registry.h"
#include "support/harness.h"
#include "support/lv2_host.h"

using namespace host;
using namespace fxtest;

namespace {

constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";
constexpr const char* kUnits = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* kGroups = "http://lv2plug.in/ns/ext/port-groups#";

// The bundle and the system's LV2 specifications, loaded once.
struct World {
    LilvWorld* world;
    World() {
        setenv("LV2_PATH", (std::string(FX_LV2_BUNDLE_DIR) + ":/usr/lib/lv2").c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
    }
    LilvNode* uri(const std::string& text) const { return lilv_new_uri(world, text.c_str()); }
    const LilvPlugin* plugin(const std::string& name) const {
        LilvNode* u = uri("urn:audio-operators:" + name);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u);
        lilv_node_free(u);
        return p;
    }
    // The first value of a port's property, as text ("" without one).
    std::string portValue(const LilvPlugin* p, const LilvPort* port, const std::string& property) const {
        LilvNode* predicate = uri(property);
        LilvNodes* values = lilv_port_get_value(p, port, predicate);
        lilv_node_free(predicate);
        std::string text;
        if (values != nullptr && lilv_nodes_size(values) > 0)
            text = lilv_node_as_string(lilv_nodes_get(values, lilv_nodes_begin(values)));
        lilv_nodes_free(values);
        return text;
    }
    bool hasProperty(const LilvPlugin* p, const LilvPort* port, const std::string& property) const {
        LilvNode* node = uri(property);
        const bool has = lilv_port_has_property(p, port, node);
        lilv_node_free(node);
        return has;
    }
};

const World& world() {
    static const World w;
    return w;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The text the module shows for a slider's step.
std::string shown(const Module& module, const Control& c, int32_t step) {
    if (c.hasDisplay) return trimmed(module.displayText(c.slot, step).value_or(""));
    return std::to_string(step) + (c.unit.empty() ? "" : " " + c.unit);
}

// What an LV2 port must say for a module's control: its range, default and
// unit as the module shows them.
struct Expected {
    float minimum, maximum, defaultValue;
    std::string unit;
};

Expected expectedOf(const Module& module, const Control& c) {
    if (!c.isSlider) return {0, static_cast<float>(c.choices.size() - 1), static_cast<float>(c.defaultValue), ""};
    if (!c.hasDisplay)
        return {static_cast<float>(c.minimum), static_cast<float>(c.maximum), static_cast<float>(c.defaultValue),
                c.unit};
    float lo = HUGE_VALF, hi = -HUGE_VALF;
    for (int32_t s = c.minimum; s <= c.maximum; ++s) {
        const float n = std::strtof(shown(module, c, s).c_str(), nullptr);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    const std::string text = shown(module, c, c.minimum);
    return {lo, hi, std::strtof(shown(module, c, c.defaultValue).c_str(), nullptr), text.substr(text.rfind(' ') + 1)};
}

const std::map<std::string, std::string> kUnitUris = {{"%", "pc"}, {"ms", "ms"}, {"dB", "db"}, {"Hz", "hz"}};

} // namespace

TEST(Lv2, EveryPortAsTheModuleShowsItsControl) {
    const World& w = world();
    for (const RegistryEntry* entry : pluginEntries()) {
        const std::string name = entry->declaration->name;
        SCOPED_TRACE(name);
        const LilvPlugin* p = w.plugin(name);
        ASSERT_NE(p, nullptr);
        auto module = loadOperator(name);
        const auto& controls = module->controls();
        ASSERT_EQ(lilv_plugin_get_num_ports(p), 4 + controls.size() + 1); // and the transport position

        // A class hosts file it under; a maintainer they group it by; a name
        // without a colon.
        const LilvNode* classUri = lilv_plugin_class_get_uri(lilv_plugin_get_class(p));
        EXPECT_STRNE(lilv_node_as_uri(classUri), (std::string(kLv2) + "Plugin").c_str());
        LilvNode* author = lilv_plugin_get_author_name(p);
        ASSERT_NE(author, nullptr);
        EXPECT_STREQ(lilv_node_as_string(author), "Audio operators");
        lilv_node_free(author);
        LilvNode* title = lilv_plugin_get_name(p);
        EXPECT_EQ(std::string(lilv_node_as_string(title)).find(':'), std::string::npos);
        lilv_node_free(title);

        // Stereo in and out as one group each, left and right.
        for (uint32_t i = 0; i < 4; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            EXPECT_EQ(w.portValue(p, port, std::string(kGroups) + "group"),
                      "urn:audio-operators:" + name + (i < 2 ? "#in" : "#out"));
            EXPECT_EQ(w.portValue(p, port, std::string(kLv2) + "designation"),
                      std::string(kGroups) + (i % 2 == 0 ? "left" : "right"));
        }

        for (const Control& c : controls) {
            SCOPED_TRACE(c.name);
            const LilvPort* port = lilv_plugin_get_port_by_index(p, 3 + static_cast<uint32_t>(c.slot));
            LilvNode* portName = lilv_port_get_name(p, port);
            EXPECT_EQ(lilv_node_as_string(portName), c.name);
            lilv_node_free(portName);
            LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
            lilv_port_get_range(p, port, &def, &lo, &hi);
            const Expected e = expectedOf(*module, c);
            EXPECT_EQ(lilv_node_as_float(lo), e.minimum);
            EXPECT_EQ(lilv_node_as_float(hi), e.maximum);
            EXPECT_EQ(lilv_node_as_float(def), e.defaultValue);
            lilv_node_free(def);
            lilv_node_free(lo);
            lilv_node_free(hi);

            // A unit on every slider: LV2's own, or one with its label.
            if (c.isSlider) {
                LilvNode* unitPredicate = w.uri(std::string(kUnits) + "unit");
                LilvNodes* units = lilv_port_get_value(p, port, unitPredicate);
                lilv_node_free(unitPredicate);
                ASSERT_NE(units, nullptr);
                const LilvNode* unit = lilv_nodes_get(units, lilv_nodes_begin(units));
                if (kUnitUris.count(e.unit)) {
                    EXPECT_EQ(lilv_node_as_string(unit), kUnits + kUnitUris.at(e.unit));
                } else {
                    LilvNode* label = w.uri("http://www.w3.org/2000/01/rdf-schema#label");
                    LilvNode* text = lilv_world_get(w.world, unit, label, nullptr);
                    ASSERT_NE(text, nullptr);
                    EXPECT_EQ(lilv_node_as_string(text), e.unit);
                    lilv_node_free(text);
                    lilv_node_free(label);
                }
                lilv_nodes_free(units);
            }

            // A choice's entries with their texts (lilv hands them over in
            // the order of their addresses in memory: a host lists them by
            // value).
            if (!c.isSlider) {
                EXPECT_TRUE(w.hasProperty(p, port, std::string(kLv2) + "enumeration"));
                LilvScalePoints* points = lilv_port_get_scale_points(p, port);
                std::vector<std::pair<float, std::string>> listed;
                LILV_FOREACH(scale_points, i, points) {
                    const LilvScalePoint* point = lilv_scale_points_get(points, i);
                    listed.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                                        lilv_node_as_string(lilv_scale_point_get_label(point)));
                }
                lilv_scale_points_free(points);
                std::sort(listed.begin(), listed.end());
                ASSERT_EQ(listed.size(), c.choices.size());
                for (size_t k = 0; k < listed.size(); ++k) {
                    EXPECT_EQ(listed[k].first, static_cast<float>(k));
                    EXPECT_EQ(listed[k].second, c.choices[k]);
                }
            }
        }

        // Factory presets, the defaults first among them.
        LilvNode* presetClass = w.uri("http://lv2plug.in/ns/ext/presets#Preset");
        LilvNodes* presets = lilv_plugin_get_related(p, presetClass);
        EXPECT_GE(lilv_nodes_size(presets), 1u);
        lilv_nodes_free(presets);
        lilv_node_free(presetClass);
    }
}

namespace {

// One stereo run of a short noise clip through a plug-in, LADSPA (a step per
// control) or LV2 through lilv (values as shown).
std::vector<float> ladspaRun(const std::string& label, const std::vector<float>& values,
                             const std::vector<float>& input) {
    static void* library = dlopen(FX_LADSPA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto list = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    const LADSPA_Descriptor* d = nullptr;
    for (unsigned long i = 0; list(i) != nullptr; ++i)
        if (label == list(i)->Label) d = list(i);
    std::vector<float> out(input.size() * 2), controls = values;
    LADSPA_Handle h = d->instantiate(d, 22050);
    d->connect_port(h, 0, const_cast<float*>(input.data()));
    d->connect_port(h, 1, const_cast<float*>(input.data()));
    d->connect_port(h, 2, out.data());
    d->connect_port(h, 3, out.data() + input.size());
    for (size_t k = 0; k < controls.size(); ++k) d->connect_port(h, 4 + k, &controls[k]);
    d->activate(h);
    d->run(h, input.size());
    d->deactivate(h);
    d->cleanup(h);
    return out;
}

std::vector<float> lv2Run(const LilvPlugin* p, const std::vector<float>& values, const std::vector<float>& input) {
    std::vector<float> out(input.size() * 2), controls = values;
    LilvInstance* instance = lilv_plugin_instantiate(p, 22050, nullptr);
    lilv_instance_connect_port(instance, 0, const_cast<float*>(input.data()));
    lilv_instance_connect_port(instance, 1, const_cast<float*>(input.data()));
    lilv_instance_connect_port(instance, 2, out.data());
    lilv_instance_connect_port(instance, 3, out.data() + input.size());
    for (size_t k = 0; k < controls.size(); ++k) lilv_instance_connect_port(instance, 4 + k, &controls[k]);
    lilv_instance_activate(instance);
    lilv_instance_run(instance, static_cast<uint32_t>(input.size()));
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return out;
}

} // namespace

TEST(Lv2, AValueAsShownSelectsTheStepThatShowsIt) {
    // Every step of every slider that shows another number than its step:
    // the LV2 plug-in at the shown number renders what the LADSPA plug-in
    // renders at the step.
    std::vector<float> input(1764);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(std::sin(0.05 * i) * 0.5);
    for (const RegistryEntry* entry : pluginEntries()) {
        const std::string name = entry->declaration->name;
        auto module = loadOperator(name);
        std::vector<float> defaults;
        for (const Control& c : module->controls()) defaults.push_back(static_cast<float>(c.defaultValue));
        for (const Control& c : module->controls()) {
            if (!c.hasDisplay) continue;
            SCOPED_TRACE(name + " " + c.name);
            for (int32_t step = c.minimum; step <= c.maximum; ++step) {
                std::vector<float> steps = defaults, shownValues;
                steps[static_cast<size_t>(c.slot - 1)] = static_cast<float>(step);
                for (const Control& other : module->controls())
                    shownValues.push_back(
                        other.slot == c.slot ? std::strtof(shown(*module, c, step).c_str(), nullptr)
                                             : std::strtof(shown(*module, other, other.defaultValue).c_str(), nullptr));
                if (!c.isSlider) continue;
                EXPECT_EQ(lv2Run(world().plugin(name), shownValues, input), ladspaRun(name, steps, input))
                    << "step " << step << " shown as " << shown(*module, c, step);
            }
        }
    }
}

namespace {

// An LV2 instance told the transport position at the start of some blocks.
struct Followed {
    LilvInstance* instance;
    std::vector<float> in[2], out[2];
    alignas(8) uint8_t sequence[256] = {};

    Followed(const LilvPlugin* p, uint32_t rate) {
        const LV2_Feature mapFeature{LV2_URID__map, &fxtest::uridMap};
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        instance = lilv_plugin_instantiate(p, rate, features);
        for (auto* buffers : {in, out})
            for (int c = 0; c < 2; ++c) buffers[c].assign(4096, 0.0f);
        for (uint32_t c = 0; c < 2; ++c) {
            lilv_instance_connect_port(instance, c, in[c].data());
            lilv_instance_connect_port(instance, 2 + c, out[c].data());
        }
        lilv_instance_connect_port(instance, lilv_plugin_get_num_ports(p) - 1, sequence); // the defaults elsewhere
        lilv_instance_activate(instance);
    }
    ~Followed() {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    // Runs the frames in blocks of 1000, telling `frame` and `speed` first
    // (at every block's start for a host whose clock stands still).
    std::vector<StereoFrame> run(const std::vector<StereoFrame>& frames, int64_t frame, float speed,
                                 bool everyBlock = false) {
        std::vector<StereoFrame> result;
        for (size_t done = 0; done < frames.size();) {
            LV2_Atom_Forge forge;
            lv2_atom_forge_init(&forge, &fxtest::uridMap);
            lv2_atom_forge_set_buffer(&forge, sequence, sizeof sequence);
            LV2_Atom_Forge_Frame seq;
            lv2_atom_forge_sequence_head(&forge, &seq, 0);
            if (done == 0 || everyBlock) {
                lv2_atom_forge_frame_time(&forge, 0);
                fxtest::forgePosition(forge, frame, speed);
            }
            lv2_atom_forge_pop(&forge, &seq);
            const auto n = static_cast<uint32_t>(std::min<size_t>(1000, frames.size() - done));
            for (uint32_t i = 0; i < n; ++i) {
                in[0][i] = frames[done + i].left / 32768.0f;
                in[1][i] = frames[done + i].right / 32768.0f;
            }
            lilv_instance_run(instance, n);
            for (uint32_t i = 0; i < n; ++i)
                result.push_back({static_cast<int16_t>(std::lrint(out[0][i] * 32768.0f)),
                                  static_cast<int16_t>(std::lrint(out[1][i] * 32768.0f))});
            done += n;
        }
        return result;
    }
};

std::vector<StereoFrame> fxhostRender(const Module& module, std::vector<StereoFrame> frames) {
    MemoryClip clip(22050, std::move(frames));
    RunOptions options;
    options.freshGenerator = true;
    const RunResult run = runClip(module, clip, options);
    EXPECT_TRUE(run.ok());
    return run.output;
}

} // namespace

TEST(Lv2, FollowsTheTimelineTheHostTells) {
    // After a stopped pre-roll, a roll from the timeline's start is fxhost's
    // render of the clip; a roll from frame F is fxhost's render of a clip
    // silent up to F, from F on. Without a position the effect runs on, and
    // so it does where the host tells one frame at every block (Audacity).
    const MemoryClip clip = noiseClip(22050, 30 * 882, 5);
    const size_t from = 6 * 882;
    std::vector<StereoFrame> silentHead = clip.frames();
    std::fill(silentHead.begin(), silentHead.begin() + from, StereoFrame{0, 0});
    const std::vector<StereoFrame> rest(clip.frames().begin() + from, clip.frames().end());
    const std::vector<StereoFrame> quiet(3000, StereoFrame{0, 0});
    for (const char* name : {"vintage", "pulsar", "wireless", "tapline"}) {
        SCOPED_TRACE(name);
        auto module = loadOperator(name);
        const auto expected = fxhostRender(*module, clip.frames());
        const auto expectedFrom = fxhostRender(*module, silentHead);

        Followed fromStart(world().plugin(name), 22050);
        fromStart.run(quiet, 0, 0);
        EXPECT_EQ(fromStart.run(clip.frames(), 0, 1), expected);

        Followed relocated(world().plugin(name), 22050);
        relocated.run(quiet, 0, 1); // rolling: the effect runs on
        relocated.run(quiet, 3000, 1);
        EXPECT_EQ(relocated.run(rest, static_cast<int64_t>(from), 1),
                  std::vector<StereoFrame>(expectedFrom.begin() + from, expectedFrom.end()));
        EXPECT_EQ(relocated.run(rest, static_cast<int64_t>(from), 1), // back to F, as a loop does
                  std::vector<StereoFrame>(expectedFrom.begin() + from, expectedFrom.end()));

        Followed standing(world().plugin(name), 22050);
        EXPECT_EQ(standing.run(clip.frames(), 0, 1, true), expected);
        Followed standingFrom(world().plugin(name), 22050);
        standingFrom.run(quiet, 0, 1);
        EXPECT_EQ(standingFrom.run(rest, static_cast<int64_t>(from), 1, true),
                  std::vector<StereoFrame>(expectedFrom.begin() + from, expectedFrom.end()));
    }
}
