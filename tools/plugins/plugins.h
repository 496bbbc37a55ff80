// What the plug-in bridges (LADSPA, LV2) share: the operators compiled into
// the bridge, their ports and the control values a host writes to them.
//
// Ports, in this order for every plug-in: left and right audio in, left and
// right audio out, then one control port per control of the operator.
#pragma once

#include <string>
#include <vector>

#include "frame/registry.h"

namespace fxplugins {

struct Plugin {
    const OperatorDeclaration* declaration;
    PluginFunctions functions;
};

// The operators that can be plug-ins, by name, from the registry.
const std::vector<Plugin>& plugins();

inline constexpr unsigned kAudioPorts = 4;
inline constexpr const char* kAudioPortNames[kAudioPorts] = {"Left in", "Right in", "Left out", "Right out"};
inline constexpr const char* kAudioPortSymbols[kAudioPorts] = {"in_left", "in_right", "out_left", "out_right"};

// One control port: the operator's control as a plug-in host sees it.
struct ControlPort {
    int slot; // 1..4
    std::string name, unit, symbol;
    float minimum, maximum, defaultValue;
    bool integer;
    std::vector<std::string> choices; // a choice's texts, by index
};

std::vector<ControlPort> controlPorts(const OperatorDeclaration& declaration);

// The LV2 URI of an operator's plug-in.
std::string pluginUri(const OperatorDeclaration& declaration);

// A plug-in instance: the operator's loop instance and the host's port
// connections.
struct Instance {
    const Plugin* plugin;
    void* loop;
    std::vector<ControlPort> ports;
    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    std::vector<const float*> controls; // one per control port
    ControlValues values{};             // what the effect was last set up with, by slot
    bool pendingSetup = false;          // activated before its control ports were connected
};

// Creates an instance at the host's rate; null when the operator cannot run
// at it. Allocates (instantiate).
Instance* instantiate(const Plugin& plugin, double sampleRate);
void connect(Instance& instance, unsigned port, void* data);
// Writes the control ports' values, clamped to their ranges and rounded,
// into the operator's control records and sets the effect up (activate).
// A host that activates before connecting the control ports (FFmpeg's LV2
// filter does) has the effect set up at the first run instead, with the
// values it connected: the only run that allocates.
void activate(Instance& instance);
// Runs any number of frames, 0 included; never allocates, locks or logs
// (but for the case above).
void run(Instance& instance, uint32_t frames);
void deactivate(Instance& instance);
void cleanup(Instance* instance);

} // namespace fxplugins
