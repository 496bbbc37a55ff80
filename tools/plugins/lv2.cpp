// The operators as LV2 plug-ins: the shared library of the bundle. Each
// plug-in's ports and properties are in its .ttl file, written at build time
// by lv2_ttl from the same declarations.
#include <lv2/core/lv2.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins.h"

namespace {

fxplugins::Instance* instanceOf(LV2_Handle handle) { return static_cast<fxplugins::Instance*>(handle); }

struct Descriptor {
    std::string uri;
    LV2_Descriptor descriptor{};
};

const std::vector<std::unique_ptr<Descriptor>>& descriptors();

const fxplugins::Plugin* pluginOf(const LV2_Descriptor* descriptor) {
    const auto& all = descriptors();
    for (size_t i = 0; i < all.size(); ++i)
        if (&all[i]->descriptor == descriptor) return &fxplugins::plugins()[i];
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*, const LV2_Feature* const*) {
    const fxplugins::Plugin* plugin = pluginOf(descriptor);
    return plugin != nullptr ? fxplugins::instantiate(*plugin, sampleRate, true) : nullptr;
}
void connect(LV2_Handle handle, uint32_t port, void* data) { fxplugins::connect(*instanceOf(handle), port, data); }
void activate(LV2_Handle handle) { fxplugins::activate(*instanceOf(handle)); }
void run(LV2_Handle handle, uint32_t frames) { fxplugins::run(*instanceOf(handle), frames); }
void deactivate(LV2_Handle handle) { fxplugins::deactivate(*instanceOf(handle)); }
void cleanup(LV2_Handle handle) { fxplugins::cleanup(instanceOf(handle)); }
const void* extensionData(const char*) { return nullptr; }

const std::vector<std::unique_ptr<Descriptor>>& descriptors() {
    static const std::vector<std::unique_ptr<Descriptor>> all = [] {
        std::vector<std::unique_ptr<Descriptor>> list;
        for (const auto& plugin : fxplugins::plugins()) {
            auto d = std::make_unique<Descriptor>();
            d->uri = fxplugins::pluginUri(*plugin.declaration);
            d->descriptor = {d->uri.c_str(), instantiate, connect, activate, run, deactivate, cleanup, extensionData};
            list.push_back(std::move(d));
        }
        return list;
    }();
    return all;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    const auto& all = descriptors();
    return index < all.size() ? &all[index]->descriptor : nullptr;
}
