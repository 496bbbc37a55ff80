// The operators as LV2 plug-ins: the shared library of the bundle. Each
// plug-in's ports and properties are in its .ttl file, written at build time
// by lv2_ttl from the same declarations. After the control ports comes an
// optional atom port through which a host tells its transport position
// (time:Position); with urid:map the plug-in reads it.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugins.h"

namespace {

// The URIDs of what a time:Position holds, when the host maps URIs.
struct Urids {
    // Zero means the URI was not mapped; run then never reads the position port.
    LV2_URID object = 0, blank = 0, position = 0, frame = 0, speed = 0, atomLong = 0, atomFloat = 0;
};

// Wraps the shared instance with what only the LV2 side needs.
struct Lv2Instance {
    fxplugins::Instance* instance;
    Urids urids;
    const LV2_Atom_Sequence* events = nullptr; // the position port, null when not connected
};

Lv2Instance* self(LV2_Handle handle) { return static_cast<Lv2Instance*>(handle); }

struct Descriptor {
    std::string uri;
    LV2_Descriptor descriptor{};
};

// Declared ahead because pluginOf needs the list, while the list's descriptors point at
// instantiate, which is defined first.
const std::vector<std::unique_ptr<Descriptor>>& descriptors();

// descriptors() is built in plugins() order, so the address of the i-th descriptor identifies the
// i-th plugin. A descriptor not from this list yields null.
const fxplugins::Plugin* pluginOf(const LV2_Descriptor* descriptor) {
    const auto& all = descriptors();
    for (size_t i = 0; i < all.size(); ++i)
        if (&all[i]->descriptor == descriptor) return &fxplugins::plugins()[i];
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
    const fxplugins::Plugin* plugin = pluginOf(descriptor);
    // shownValues true: LV2 control ports hold the displayed quantities the .ttl files state. A
    // null return covers an unknown descriptor, an unacceptable rate and a loop that could not be
    // created.
    fxplugins::Instance* instance = plugin != nullptr ? fxplugins::instantiate(*plugin, sampleRate, true) : nullptr;
    if (instance == nullptr) return nullptr;
    auto* handle = new Lv2Instance{instance, {}};
    // Without urid:map the URIDs stay zero, so position events are ignored.
    for (size_t i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) != 0 || features[i]->data == nullptr) continue;
        const auto* map = static_cast<const LV2_URID_Map*>(features[i]->data);
        auto id = [&](const char* uri) { return map->map(map->handle, uri); };
        handle->urids = {id(LV2_ATOM__Object), id(LV2_ATOM__Blank), id(LV2_TIME__Position), id(LV2_TIME__frame),
                         id(LV2_TIME__speed),  id(LV2_ATOM__Long),  id(LV2_ATOM__Float)};
    }
    return handle;
}

void connect(LV2_Handle handle, uint32_t port, void* data) {
    Lv2Instance& s = *self(handle);
    // The atom port's index is the one right after the last control port, as lv2_ttl numbers it.
    if (port == fxplugins::kAudioPorts + s.instance->ports.size())
        s.events = static_cast<const LV2_Atom_Sequence*>(data);
    else
        fxplugins::connect(*s.instance, port, data);
}

void activate(LV2_Handle handle) { fxplugins::activate(*self(handle)->instance); }

// A time:Position's frame and speed, when it has both.
bool readPosition(const Urids& u, const LV2_Atom_Object* object, int64_t& frame, double& speed) {
    const LV2_Atom *frameAtom = nullptr, *speedAtom = nullptr;
    lv2_atom_object_get(object, u.frame, &frameAtom, u.speed, &speedAtom, 0);
    // Frame must be an atom:Long and speed an atom:Float, each with a body large enough to read;
    // an object of any other shape is skipped.
    if (frameAtom == nullptr || speedAtom == nullptr || frameAtom->type != u.atomLong ||
        frameAtom->size < sizeof(int64_t) || speedAtom->type != u.atomFloat || speedAtom->size < sizeof(float))
        return false;
    frame = reinterpret_cast<const LV2_Atom_Long*>(frameAtom)->body;
    speed = reinterpret_cast<const LV2_Atom_Float*>(speedAtom)->body;
    return true;
}

// Runs the block in pieces between the position events, each taken at its frame.
void run(LV2_Handle handle, uint32_t frames) {
    Lv2Instance& s = *self(handle);
    uint32_t done = 0;
    fxplugins::startBlock(*s.instance);
    // A sequence whose size is smaller than its body header is treated as holding no events.
    if (s.events != nullptr && s.urids.position != 0 && s.events->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        LV2_ATOM_SEQUENCE_FOREACH(s.events, event) {
            if (event->body.type != s.urids.object && event->body.type != s.urids.blank) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            int64_t frame = 0;
            double speed = 0;
            if (object->body.otype != s.urids.position || !readPosition(s.urids, object, frame, speed)) continue;
            // Clamping keeps the pieces in order and inside the block. For 512 frames with
            // positions at 100 then 50, the first piece runs frames 0..100, and the second is
            // clamped to 100 and runs nothing.
            const auto at = static_cast<uint32_t>(std::clamp<int64_t>(event->time.frames, done, frames));
            fxplugins::run(*s.instance, done, at - done);
            done = at;
            // at == 0 marks a position at the block's start, which tellPosition uses to spot a
            // transport that reports rolling but has not moved.
            fxplugins::tellPosition(*s.instance, frame, speed, at == 0);
        }
    }
    // Runs the rest of the block after the last event, or the whole block when there are none.
    fxplugins::run(*s.instance, done, frames - done);
}

void deactivate(LV2_Handle handle) { fxplugins::deactivate(*self(handle)->instance); }
void cleanup(LV2_Handle handle) {
    // instantiate returns null on failure, so a host may pass that null back here.
    if (handle == nullptr) return;
    fxplugins::cleanup(self(handle)->instance);
    delete self(handle);
}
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
