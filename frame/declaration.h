// What an operator declares about itself, once, in its own file: its controls
// with their texts, its one-line summary, its family and how long its output
// is. The module's host records are built from the same declaration, and the
// registry (registry.h) holds it for the host programs, which derive the
// string catalogue, their listings and output lengths from it, and for the
// plug-in bridges, so no other file repeats a fact about an operator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host_records.h"

// ---- Controls ---------------------------------------------------------------

// How a slider that shows its own value writes it (the module's display
// callback, frame/module_exports.cpp): through the catalogue format at the
// name's number + 1 with the value in tenths, or as the square of the value
// in Hz.
enum class ValueDisplay : uint8_t { none, catalogueTenths, squareHz };

// A slider: the host's record with its defaults, then the texts the
// catalogue holds for it. `unit` is the text at the name's number + 1: the
// unit, or for a slider that formats its value through the catalogue, the
// format ("%d.%d Hz").
struct Slider : SliderControl {
    const char* name;
    const char* unit;
    ValueDisplay valueDisplay = ValueDisplay::none;
};

struct ChoiceText {
    uint32_t number; // text number in the catalogue
    const char* text;
};

// The entries of a choice: the zero-ended text numbers the host reads, and
// the texts in index order. Lives as long as the module (a constexpr global).
template <size_t N>
struct ChoiceList {
    std::array<uint32_t, N + 1> numbers{};
    std::array<const char*, N> texts{};
    constexpr ChoiceList(const ChoiceText (&entries)[N]) { fill(entries); }
    constexpr ChoiceList(const std::array<ChoiceText, N>& entries) { fill(entries); }

private:
    constexpr void fill(const auto& entries) {
        for (size_t i = 0; i < N; ++i) {
            numbers[i] = entries[i].number;
            texts[i] = entries[i].text;
        }
    }
};

struct Choice : ChoiceControl {
    const char* name;
    const char* const* texts; // in index order, as many as `choices` lists
};

// A slider whose unit the catalogue shows after the value.
constexpr Slider slider(uint16_t nameText, const char* name, const char* unit, int32_t minimum, int32_t maximum,
                        int32_t value) {
    return Slider{{CONTROL_SLIDER, nameText, 0, uint32_t{nameText} + 1u, nullptr, minimum, maximum, value}, name, unit};
}

// A slider that writes its own value text; `format` is the catalogue text
// the display reads at the name's number + 1, if any.
constexpr Slider displaySlider(uint16_t nameText, const char* name, ValueDisplay display, const char* format,
                               int32_t minimum, int32_t maximum, int32_t value) {
    return Slider{
        {CONTROL_SLIDER, nameText, SLIDER_HAS_DISPLAY, 0, nullptr, minimum, maximum, value}, name, format, display};
}

// A slider in tenths shown through the catalogue format `format` ("%d.%d Hz"),
// which the catalogue holds at the name's number + 1.
constexpr Slider catalogueSlider(uint16_t nameText, const char* name, const char* format, int32_t minimum,
                                 int32_t maximum, int32_t value) {
    return displaySlider(nameText, name, ValueDisplay::catalogueTenths, format, minimum, maximum, value);
}

template <size_t N>
constexpr Choice choice(uint16_t nameText, const char* name, const ChoiceList<N>& list, uint32_t value) {
    return Choice{{CONTROL_CHOICE, nameText, 0, list.numbers.data(), value}, name, list.texts.data()};
}

// One slot of the declaration: a slider, a choice or nothing.
struct ControlSlot {
    constexpr ControlSlot() = default;
    constexpr ControlSlot(std::nullptr_t) {}
    constexpr ControlSlot(const Slider* s) : slider(s) {}
    constexpr ControlSlot(const Choice* c) : choice(c) {}
    const Slider* slider = nullptr;
    const Choice* choice = nullptr;
};

// ---- The operator -------------------------------------------------------------

enum class Family { reverb, delay, pitch, filter, level };

inline constexpr const char* familyName(Family family) {
    switch (family) {
    case Family::reverb: return "reverb";
    case Family::delay: return "delay and modulation";
    case Family::pitch: return "pitch and time";
    case Family::filter: return "filters and colour";
    case Family::level: return "level and dynamics";
    }
    return "";
}

// How many samples of output a clip of N input samples gives.
enum class OutputLength {
    input,         // one output sample per input sample
    clipTaken,     // the input up to the clip length the operator computes from its video frames
    readPositions, // one sample per read position of the operator's rate curve below the input's end
    announced,     // the length the operator announces to the host, in video frames
};

inline constexpr const char* outputLengthText(OutputLength rule) {
    switch (rule) {
    case OutputLength::input: return "the input's length";
    case OutputLength::clipTaken: return "the input's length, or the clip length it computes when shorter";
    case OutputLength::readPositions: return "one sample per read position of its rate below the input's end";
    case OutputLength::announced: return "the length it announces in video frames, silence past what it hands over";
    }
    return "";
}

// What kind of effect a plug-in is, for the hosts that file plug-ins by kind
// (the LV2 class it is written with).
enum class PluginClass {
    none,
    reverb,
    delay,
    chorus,
    flanger,
    phaser,
    comb,
    filter,
    equaliser,
    simulator,
    modulator,
    compressor,
    gate
};

using ControlValues = std::array<int32_t, 4>;

// For OutputLength::readPositions: the output samples for `inputSamples` of a
// clip of `clipSamples` at `sampleRate`, with the controls at `values`;
// -1 when the controls cannot configure the operator.
using OutputCounter = int64_t (*)(const ControlValues& values, uint32_t sampleRate, uint32_t clipSamples,
                                  uint64_t inputSamples);

struct OperatorDeclaration {
    const char* name; // the deliverable's name: module file and revision text
    Family family;
    const char* summary; // one line for listings
    uint32_t tableBytes; // instance size of its operator table row
    uint32_t flags = 0;  // OPE_FLAGS
    std::array<ControlSlot, 4> controls{};
    OutputLength length = OutputLength::input;
    OutputCounter countOutput = nullptr;
    uint32_t pluginId = 0; // LADSPA unique ID, for operators that run as plug-ins; fixed once given
    PluginClass pluginClass = PluginClass::none; // stated by every plug-in
    // How the checks and the bench run it: the controls other than the
    // defaults that the render comparisons set ("slot=value ...", as --set
    // takes them), and the nearest effect of SoX ("sox ARGS") or FFmpeg
    // ("ffmpeg FILTER") the bench times it against (null: none; the bench
    // says so). `fxhost list --cases` prints both.
    const char* testSettings = "";
    const char* benchPeer = nullptr;
    // For an operator that is a plug-in: the nearest LADSPA plug-in of the
    // swh, TAP or CMT sets doing the same job, as "LIBRARY LABEL [PORT=VALUE]..."
    // (its control ports other than their defaults), which the plug-in bench
    // times it against (null: none).
    const char* pluginPeer = nullptr;

    // The controls' default values, by slot.
    constexpr ControlValues defaults() const {
        ControlValues v{};
        for (size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].slider != nullptr) v[i] = controls[i].slider->value;
            if (controls[i].choice != nullptr) v[i] = static_cast<int32_t>(controls[i].choice->value);
        }
        return v;
    }
};

// The control values one run of an operator is set up with, read by control
// (settings[mix]). The loop that runs the operator hands them to its setup
// steps: the module form reads them from the records the host wrote, every
// other front end passes its own, so no two runs share them.
struct ControlSettings {
    const OperatorDeclaration* declaration;
    ControlValues values;

    int32_t operator[](const Slider& s) const { return values[slotOf(&s)]; }
    uint32_t operator[](const Choice& c) const { return static_cast<uint32_t>(values[slotOf(&c)]); }

private:
    // A control the declaration does not list is a fault of the operator's
    // own file, shown by its first render.
    size_t slotOf(const void* control) const {
        for (size_t slot = 0; slot < declaration->controls.size(); ++slot)
            if (declaration->controls[slot].slider == control || declaration->controls[slot].choice == control)
                return slot;
        std::abort();
    }
};

// Whether an operator can run as a plug-in: one output sample per input
// sample, and no pass over the whole clip first.
constexpr bool bridgeable(const OperatorDeclaration& d) {
    return d.length == OutputLength::input && (d.flags & OPE_FLAGS_READS_WHOLE_CLIP) == 0;
}
