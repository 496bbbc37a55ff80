// The registry: every shipped operator's entry, its declaration, its module
// form and, for an operator that can run as a plug-in, its plug-in form. The
// host programs (fxhost, the Windows console host, the bench, the tests) read
// the declarations and hand the string catalogue its texts; the plug-in
// bridges and their .ttl writer read the plug-in entries.
//
// Each operator's object (its file compiled once, see operator.h) is linked
// into its module and into the registry. The list of entries is written from
// the add_operator lines (cmake/operators.cmake).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "declaration.h"
#include "host_services.h"

// The registry's calls, exported by the host programs' shared registry
// library (the plug-in bridges keep their copy to themselves).
#if defined(FX_REGISTRY) && !defined(_WIN32)
#define FX_REGISTRY_API __attribute__((visibility("default")))
#else
#define FX_REGISTRY_API
#endif

// What a plug-in bridge calls for one operator. Real-time rules: create,
// start and stop may allocate; run never allocates, locks or logs.
struct PluginFunctions {
    // Null: the rate cannot be run. The steps run one video frame's samples
    // at a time, `framesPerSecond` frames a second.
    void* (*create)(uint32_t sampleRate, uint32_t framesPerSecond) = nullptr;
    // Sets the effect up with `values` (by slot), the instance's own; false:
    // it cannot run with them.
    bool (*start)(void* instance, const ControlValues& values) = nullptr;
    void (*run)(void* instance, const float* leftIn, const float* rightIn, float* leftOut, float* rightOut,
                uint32_t frames) = nullptr;
    void (*stop)(void* instance) = nullptr;    // releases what start set up; safe to repeat
    void (*destroy)(void* instance) = nullptr; // stops, then frees the instance
    // run on interleaved 16-bit stereo frames, `in` and `out` the same or apart
    void (*runStereo)(void* instance, const StereoFrame* in, StereoFrame* out, uint32_t frames) = nullptr;
};

// What an operator's module exports call: its loop's action, given the
// values its control records hold and the host's services, and the instance
// size it publishes.
struct ModuleFunctions {
    int32_t (*action)(OperatorCall* call, const ControlSettings& settings, const HostServices& host) = nullptr;
    uint32_t instanceSize = 0;
};

struct RegistryEntry {
    const OperatorDeclaration* declaration;
    ModuleFunctions module;
    PluginFunctions plugin; // all null for an operator that cannot be a plug-in
    bool isPlugin() const { return plugin.create != nullptr; }
};

// Every entry, by name.
FX_REGISTRY_API const std::vector<const RegistryEntry*>& registryEntries();
// The entries of the operators that can be plug-ins, by name.
FX_REGISTRY_API const std::vector<const RegistryEntry*>& pluginEntries();
// Every declaration, by name.
FX_REGISTRY_API const std::vector<const OperatorDeclaration*>& declaredOperators();
FX_REGISTRY_API const OperatorDeclaration* findDeclaration(std::string_view name); // null when unknown
// Every (text number, text) pair the declarations give, as declared; the
// string catalogue holds the first text of each number.
FX_REGISTRY_API std::vector<std::pair<uint32_t, std::string>> declaredTexts();
