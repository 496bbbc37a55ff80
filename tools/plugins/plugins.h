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

// A plug-in host tells no video frame rate: the bridges run the operators at
// the stand-in host's default.
inline constexpr uint32_t kFramesPerSecond = 25;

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
    // The last value read from each control port and the step it gave:
    // reading a shown value writes and parses text, so a port whose value
    // has not moved keeps its step.
    struct Reading {
        uint32_t bits;
        int32_t step;
        bool valid;
    };
    std::vector<Reading> readings; // one per control port
    ControlValues values{};        // what the effect was last set up with, by slot
    bool shownValues = false;      // the control ports take shown values (LV2)
    bool active = false;
    // The host's timeline frame the next sample stands for (LV2 hosts that
    // tell the transport position); it runs on with every frame run.
    int64_t timelineFrame = 0;
    // The frame a rolling host told at the start of the last block and of
    // this one, -1 for none (told none, stopped, or told another later on).
    int64_t lastBlockFrame = -1, blockFrame = -1;
    uint32_t sampleRate = 0;
    std::vector<float> silence, scratch; // a catch-up's input and output
};

// A catch-up runs in blocks of this many frames.
inline constexpr uint32_t kCatchUpBlock = 4096;

// Creates an instance at the host's rate; null when the operator cannot run
// at it. Allocates (instantiate).
Instance* instantiate(const Plugin& plugin, double sampleRate, bool shownValues);
void connect(Instance& instance, unsigned port, void* data);
// Sets the effect up with the control ports' values (activate): the values
// in force at the first run set it up again if the host changed them in
// between, as Ardour and FFmpeg do.
void activate(Instance& instance);
// Runs `frames` frames from `offset` in the connected buffers, 0 included.
// A control value changed since the last block sets the effect up again
// first: it starts again from silence, as at activation, with the new
// values. Only then does run allocate.
void run(Instance& instance, uint32_t offset, uint32_t frames);
// The host's timeline is at `frame` at this point of the block and moves at
// `speed` (LV2 time:Position). Rolling at another frame than the one the
// plug-in stands at (a relocation, or a roll after the plug-in ran with the
// transport stopped), the effect starts again as at the clip's start and
// runs silence up to `frame` (a minute of it at most, the rest skipped), so
// its waves and draws stand where a render of the clip from the timeline's
// start has them. A host that tells again, at a block's start, the frame it
// told at the last block's start has not moved its clock over that block
// (Audacity applying an effect tells one frame at every block): no
// relocation, the effect runs on.
void tellPosition(Instance& instance, int64_t frame, double speed, bool atBlockStart);
// A new block begins (LV2 run), before any position told in it.
void startBlock(Instance& instance);
void deactivate(Instance& instance);
void cleanup(Instance* instance);

} // namespace fxplugins
