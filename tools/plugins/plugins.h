// What the plug-in bridges (LADSPA, LV2) share: the operators compiled into
// the bridge, their ports and the control values a host writes to them.
//
// Ports, in this order for every plug-in: left and right audio in, left and
// right audio out, then one control port per control of the operator.
#pragma once

#include <string>
#include <vector>

#include "curves/notation.h"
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

// One control port: the operator's control as a plug-in host sees it. A
// LADSPA port takes the control's steps; an LV2 port takes the value as the
// control's steps show it to a person (a slider in tenths of a hertz takes
// hertz), read as the step whose shown value is nearest, as fxhost reads a
// value with a unit. Most sliders show their steps as they are ("150 ms"):
// there both ports take the steps.
struct ControlPort {
    int slot; // 1..4
    std::string name, symbol;
    std::string unit;      // the steps' unit ("ms", "taps"); empty for none or a slider that shows another number
    std::string shownUnit; // the LV2 port's: the unit, or the one its shown numbers have ("Hz")
    float minimum, maximum, defaultValue; // in steps
    std::vector<std::string> choices;     // a choice's texts, by index
    // The LV2 port's range and default, as shown.
    float shownMinimum, shownMaximum, shownDefault;
    bool shownInteger; // every step shows a whole number
    bool logarithmic;  // a frequency over two decades or more
    ValueNotation quantity;
    // Each step's shown value in the quantity's base unit, from the minimum
    // up; empty when the shown numbers are the steps themselves.
    std::vector<double> stepQuantities;
};

std::vector<ControlPort> controlPorts(const OperatorDeclaration& declaration);

// The text a slider shows for a step, as the operator's module shows it:
// "150 ms", or its display's text ("2.5 Hz", "2500 Hz").
std::string shownText(const Slider& slider, int32_t step);

// The step a host's port value selects: clamped to the port's range (NaN to
// its minimum), then the nearest step. `shown`: an LV2 port's value, as the
// steps show it; otherwise a step.
int32_t stepOf(const ControlPort& port, float value, bool shown);

// The plug-in's name for hosts: "tapline - feedback delay" (no colon, which
// hosts' command parsers split on).
std::string pluginTitle(const OperatorDeclaration& declaration);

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
    bool shownValues = false;           // the control ports take shown values (LV2)
    bool pendingSetup = false;          // activated before its control ports were connected
};

// Creates an instance at the host's rate; null when the operator cannot run
// at it. Allocates (instantiate).
Instance* instantiate(const Plugin& plugin, double sampleRate, bool shownValues);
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
