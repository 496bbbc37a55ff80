#include "plugins.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

namespace fxplugins {

const std::vector<Plugin>& plugins() {
    static const std::vector<Plugin> all = [] {
        std::vector<Plugin> some;
        for (const RegistryEntry* entry : pluginEntries()) some.push_back({entry->declaration, entry->plugin});
        return some;
    }();
    return all;
}

std::vector<ControlPort> controlPorts(const OperatorDeclaration& declaration) {
    std::vector<ControlPort> ports;
    for (size_t i = 0; i < declaration.controls.size(); ++i) {
        const ControlSlot& slot = declaration.controls[i];
        ControlPort port{};
        port.slot = static_cast<int>(i) + 1;
        if (const Slider* s = slot.slider) {
            port.name = s->name;
            port.unit = s->unit != nullptr && (s->flags & SLIDER_HAS_DISPLAY) == 0 ? s->unit : "";
            port.minimum = static_cast<float>(s->minimum);
            port.maximum = static_cast<float>(s->maximum);
            port.defaultValue = static_cast<float>(s->value);
        } else if (const Choice* c = slot.choice) {
            port.name = c->name;
            for (size_t k = 0; c->choices[k] != 0; ++k) port.choices.emplace_back(c->texts[k]);
            port.minimum = 0;
            port.maximum = static_cast<float>(port.choices.size() - 1);
            port.defaultValue = static_cast<float>(c->value);
        } else {
            continue;
        }
        port.integer = true; // every control value is a whole number
        for (unsigned char ch : port.name)
            port.symbol.push_back(std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : '_');
        ports.push_back(port);
    }
    return ports;
}

std::string pluginUri(const OperatorDeclaration& declaration) {
    return std::string("urn:audio-operators:") + declaration.name;
}

Instance* instantiate(const Plugin& plugin, double sampleRate) {
    if (!(sampleRate >= 1 && sampleRate <= 65535) || sampleRate != std::floor(sampleRate)) return nullptr;
    void* loop = plugin.functions.create(static_cast<uint32_t>(sampleRate));
    if (loop == nullptr) return nullptr;
    auto* instance = new Instance{&plugin, loop, controlPorts(*plugin.declaration), {}, {}, {}, {}};
    instance->controls.assign(instance->ports.size(), nullptr);
    return instance;
}

void connect(Instance& instance, unsigned port, void* data) {
    if (port < 2)
        instance.audioIn[port] = static_cast<const float*>(data);
    else if (port < kAudioPorts)
        instance.audioOut[port - 2] = static_cast<float*>(data);
    else if (port - kAudioPorts < instance.controls.size())
        instance.controls[port - kAudioPorts] = static_cast<const float*>(data);
}

namespace {

// The operator's control records are one per process, as in its module: an
// instance's values are written there and read by the effect's setup under
// this lock, so no instance, in any thread, sets up with another's values.
std::mutex controlRecords;

void setUp(Instance& instance) {
    const OperatorDeclaration& declaration = *instance.plugin->declaration;
    for (size_t i = 0; i < instance.ports.size(); ++i) {
        const ControlPort& port = instance.ports[i];
        float value = instance.controls[i] != nullptr ? *instance.controls[i] : port.defaultValue;
        if (!(value >= port.minimum)) value = port.minimum; // NaN too
        if (value > port.maximum) value = port.maximum;
        instance.values[static_cast<size_t>(port.slot - 1)] = static_cast<int32_t>(std::lround(value));
    }
    {
        const std::lock_guard lock(controlRecords);
        for (size_t i = 0; i < declaration.controls.size(); ++i) {
            const ControlSlot& slot = declaration.controls[i];
            if (slot.slider != nullptr) slot.slider->value = instance.values[i];
            if (slot.choice != nullptr) slot.choice->value = static_cast<uint32_t>(instance.values[i]);
        }
        instance.plugin->functions.start(instance.loop);
    }
    instance.pendingSetup = false;
}

} // namespace

void activate(Instance& instance) {
    const bool connected =
        std::all_of(instance.controls.begin(), instance.controls.end(), [](const float* c) { return c != nullptr; });
    if (connected)
        setUp(instance);
    else
        instance.pendingSetup = true;
}

void run(Instance& instance, uint32_t frames) {
    if (instance.audioIn[0] == nullptr || instance.audioIn[1] == nullptr || instance.audioOut[0] == nullptr ||
        instance.audioOut[1] == nullptr)
        return;
    if (instance.pendingSetup) setUp(instance);
    instance.plugin->functions.run(instance.loop, instance.audioIn[0], instance.audioIn[1], instance.audioOut[0],
                                   instance.audioOut[1], frames);
}

void deactivate(Instance& instance) {
    instance.pendingSetup = false;
    instance.plugin->functions.stop(instance.loop);
}

void cleanup(Instance* instance) {
    if (instance == nullptr) return;
    instance->plugin->functions.destroy(instance->loop);
    delete instance;
}

} // namespace fxplugins
