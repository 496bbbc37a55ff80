// What the tests' LV2 hosts share (the plug-in suite, the plug-in fuzzer and
// lv2host): the URI map they hand their plug-ins, and the transport position
// they tell them.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fxtest {

// URID k + 1 for the k-th URI mapped in the process; any thread may map.
inline LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
    static std::mutex lock;
    static std::vector<std::string> mapped;
    const std::lock_guard hold(lock);
    for (size_t k = 0; k < mapped.size(); ++k)
        if (mapped[k] == uri) return static_cast<LV2_URID>(k + 1);
    mapped.emplace_back(uri);
    return static_cast<LV2_URID>(mapped.size());
}

// The map as a host hands it (the feature LV2_URID__map).
inline LV2_URID_Map uridMap{nullptr, mapUri};

// A time:Position object, at the event time just forged: the timeline's
// `frame` and the transport's `speed` (0 stopped, 1 rolling).
inline void forgePosition(LV2_Atom_Forge& forge, int64_t frame, float speed) {
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, mapUri(nullptr, LV2_TIME__Position));
    lv2_atom_forge_key(&forge, mapUri(nullptr, LV2_TIME__frame));
    lv2_atom_forge_long(&forge, frame);
    lv2_atom_forge_key(&forge, mapUri(nullptr, LV2_TIME__speed));
    lv2_atom_forge_float(&forge, speed);
    lv2_atom_forge_pop(&forge, &object);
}

} // namespace fxtest
