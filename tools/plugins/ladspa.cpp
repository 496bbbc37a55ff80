// The operators as LADSPA plug-ins: one library, one plug-in per operator that
// can stream (label = the operator's name, unique ID from its declaration),
// stereo in and out, one control port per control.
//
// LADSPA can state a default only as a bound, 0, 1, 100, 440, or a quarter,
// half or three quarters of the range; a default none of those gives is
// published as the nearest of them (the LV2 plug-ins state it exactly).
#include <ladspa.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "plugins.h"

namespace {

// One candidate default: the hint flag a LADSPA host understands and the value that flag stands
// for with this port's range.
struct DefaultHint {
    LADSPA_PortRangeHintDescriptor hint;
    float value;
};

// Picks the candidate nearest the port's default among those inside [minimum, maximum]. The
// minimum starts as best and is always in range, and the strict comparison keeps the earlier
// candidate on ties. With range -20..20 and default 5, 100 and 440 are out of range, 0 and the
// three-quarter mark 10 are 5 away, and 1 is 4 away, so DEFAULT_1 wins.
LADSPA_PortRangeHintDescriptor defaultHint(const fxplugins::ControlPort& port) {
    const float lo = port.minimum, hi = port.maximum;
    const DefaultHint hints[] = {
        {LADSPA_HINT_DEFAULT_MINIMUM, lo},
        {LADSPA_HINT_DEFAULT_MAXIMUM, hi},
        {LADSPA_HINT_DEFAULT_0, 0},
        {LADSPA_HINT_DEFAULT_1, 1},
        {LADSPA_HINT_DEFAULT_100, 100},
        {LADSPA_HINT_DEFAULT_440, 440},
        {LADSPA_HINT_DEFAULT_LOW, std::round(lo * 0.75f + hi * 0.25f)},
        {LADSPA_HINT_DEFAULT_MIDDLE, std::round(lo * 0.5f + hi * 0.5f)},
        {LADSPA_HINT_DEFAULT_HIGH, std::round(lo * 0.25f + hi * 0.75f)},
    };
    const DefaultHint* best = &hints[0];
    for (const DefaultHint& h : hints) {
        if (h.value < lo || h.value > hi) continue;
        if (std::fabs(h.value - port.defaultValue) < std::fabs(best->value - port.defaultValue)) best = &h;
    }
    return best->hint;
}

// Owns one descriptor and the strings and arrays it points to.
struct Descriptor {
    LADSPA_Descriptor descriptor{};
    std::vector<std::string> names;
    // C pointers into names. They are filled only after every name is pushed, since growing names
    // can move the strings and leave earlier pointers dangling.
    std::vector<const char*> namePointers;
    // portKinds and hints run parallel to names, one entry per port index.
    std::vector<LADSPA_PortDescriptor> portKinds;
    std::vector<LADSPA_PortRangeHint> hints;
    std::string label, title;
};

fxplugins::Instance* instanceOf(LADSPA_Handle handle) { return static_cast<fxplugins::Instance*>(handle); }

LADSPA_Handle instantiate(const LADSPA_Descriptor* descriptor, unsigned long sampleRate) {
    // shownValues false: LADSPA ports carry the slider's raw steps (minimum..maximum), not the
    // displayed quantity. ImplementationData points at the Plugin in plugins()' static list, so it
    // outlives every instance.
    return fxplugins::instantiate(*static_cast<const fxplugins::Plugin*>(descriptor->ImplementationData),
                                  static_cast<double>(sampleRate), false);
}
void connect(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    fxplugins::connect(*instanceOf(handle), static_cast<unsigned>(port), data);
}
void activate(LADSPA_Handle handle) { fxplugins::activate(*instanceOf(handle)); }
void run(LADSPA_Handle handle, unsigned long frames) {
    // LADSPA has no events inside a block, so the whole buffer is one piece starting at offset 0.
    fxplugins::run(*instanceOf(handle), 0, static_cast<uint32_t>(frames));
}
void deactivate(LADSPA_Handle handle) { fxplugins::deactivate(*instanceOf(handle)); }
void cleanup(LADSPA_Handle handle) { fxplugins::cleanup(instanceOf(handle)); }

std::unique_ptr<Descriptor> describe(const fxplugins::Plugin& plugin) {
    auto d = std::make_unique<Descriptor>();
    const OperatorDeclaration& decl = *plugin.declaration;
    const auto ports = fxplugins::controlPorts(decl);
    for (unsigned i = 0; i < fxplugins::kAudioPorts; ++i) {
        d->names.emplace_back(fxplugins::kAudioPortNames[i]);
        // The first two audio ports are inputs and the rest outputs, the same split
        // fxplugins::connect uses.
        d->portKinds.push_back(LADSPA_PORT_AUDIO | (i < 2 ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT));
        d->hints.push_back({0, 0, 0});
    }
    for (const auto& port : ports) {
        // A port with a unit is named, for example, "Delay (ms)".
        d->names.push_back(port.unit.empty() ? port.name : port.name + " (" + port.unit + ")");
        d->portKinds.push_back(LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT);
        d->hints.push_back(
            {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER | defaultHint(port),
             port.minimum, port.maximum});
    }
    for (const auto& name : d->names) d->namePointers.push_back(name.c_str());
    d->label = decl.name;
    d->title = fxplugins::pluginTitle(decl);
    LADSPA_Descriptor& l = d->descriptor;
    l.UniqueID = decl.pluginId;
    l.Label = d->label.c_str();
    l.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    l.Name = d->title.c_str();
    l.Maker = "Audio operators";
    l.Copyright = "None";
    l.PortCount = d->names.size();
    l.PortDescriptors = d->portKinds.data();
    l.PortNames = d->namePointers.data();
    l.PortRangeHints = d->hints.data();
    l.ImplementationData = const_cast<fxplugins::Plugin*>(&plugin);
    l.instantiate = instantiate;
    l.connect_port = connect;
    l.activate = activate;
    l.run = run;
    l.deactivate = deactivate;
    l.cleanup = cleanup;
    return d;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    // Built once on the first call, in plugins() order. The static owns every descriptor for the
    // library's lifetime, so the returned pointers stay valid.
    static const std::vector<std::unique_ptr<Descriptor>> descriptors = [] {
        std::vector<std::unique_ptr<Descriptor>> all;
        for (const auto& plugin : fxplugins::plugins()) all.push_back(describe(plugin));
        return all;
    }();
    // A null result past the end tells the host there are no more plug-ins.
    return index < descriptors.size() ? &descriptors[index]->descriptor : nullptr;
}
