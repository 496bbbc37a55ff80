// What an operator's file ends with: FX_OPERATOR(LOOP, DECLARATION) binds
// the effect's loop to its declaration and defines the operator's registry
// entry (named by the build: FX_REGISTRY_ENTRY). The file is compiled once;
// its object goes into the operator's module, whose exports and control
// records frame/module_exports.cpp makes from the entry, and into the
// registry that the host programs and the plug-ins read.
//
// An effect file declares its controls as constants (their defaults), describes
// its effect for a loop, and ends with its FX_OPERATOR line.
#pragma once

#include <algorithm>

#include "declaration.h"
#include "host_records.h"
#include "registry_entry.h"

// ---- Tag list ---------------------------------------------------------------

// Published as the host expects them; what the host does with them is its own.
inline constexpr uintptr_t kTag1Value = 6;
inline constexpr uintptr_t kTag13Value = 1;

// The instance size a module publishes: the size its operator table fixes,
// or the real layout's size where that is larger (pointer-wide layouts on
// x86-64). On the host's own 32-bit width the layout must fit the table.
template <class Loop>
constexpr uint32_t publishedInstanceSize(uint32_t tableBytes) {
    return std::max<uint32_t>(tableBytes, static_cast<uint32_t>(sizeof(typename Loop::Instance)));
}

// "$Id: NAME,v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $".
struct RevisionText {
    std::array<char, 96> text{};
};

constexpr RevisionText revisionText(const char* name) {
    RevisionText revision;
    size_t length = 0;
    for (const char* part : {"$Id: ", name, ",v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $"})
        for (const char* c = part; *c != 0 && length + 1 < revision.text.size(); ++c) revision.text[length++] = *c;
    return revision;
}

// The module form of an operator's loop, for its module's exports.
template <class Loop>
constexpr ModuleFunctions moduleEntry(uint32_t tableBytes) {
    return {&Loop::action, publishedInstanceSize<Loop>(tableBytes)};
}

#define FX_OPERATOR(LOOP, DECLARATION)                                                                                 \
    static_assert(!kHostPointerWidth || sizeof(LOOP::Instance) <= (DECLARATION).tableBytes,                            \
                  "instance layout exceeds the published size");                                                       \
    static_assert(((DECLARATION).pluginId == 0) == ((DECLARATION).pluginClass == PluginClass::none),                   \
                  "a plug-in states its class, and only a plug-in");                                                   \
    extern const RegistryEntry FX_REGISTRY_ENTRY;                                                                      \
    constinit const RegistryEntry FX_REGISTRY_ENTRY{&(DECLARATION), moduleEntry<LOOP>((DECLARATION).tableBytes),       \
                                                    pluginEntry<LOOP, DECLARATION>()};
