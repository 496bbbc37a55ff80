// What a user may write for a control's value: its raw step, a choice's
// text, or a quantity with its unit in the value notation ("2Hz", "60%",
// "0.3s", "300ms", "-6dB", "A-2"), read as the step whose shown text is
// nearest. The unit a slider's steps are shown in says which notation type
// a value is read in, so no operator is named here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "curves/notation.h"
#include "frame/declaration.h"
#include "host/driver/host.h"

namespace fxtools {

// The text a slider's display callback writes for a step of the slider in
// `slot` (nullopt: none), from a loaded module or whatever else shows it.
using DisplayText = std::function<std::optional<std::string>(int slot, int32_t step)>;
inline DisplayText displayOf(const host::Module& module) {
    return [&module](int slot, int32_t step) { return module.displayText(slot, step); };
}

// The controls an operator's declaration gives, as a loaded module's
// records give them (the display callbacks are the module's alone: a
// front end without the module shows such a slider's steps itself).
std::vector<host::Control> declaredControls(const OperatorDeclaration& declaration);

// A whole number in decimal ("+5", "-40"), nothing else.
std::optional<int32_t> wholeNumber(const std::string& text);

// A control's name as messages write it: "room type".
std::string controlLabel(const host::Control& control);

// The quantity a slider's steps show, when the notation knows their unit.
struct ControlQuantity {
    ValueNotation type;
    const char* what;  // "a frequency"
    const char* units; // the units a user may write, for messages and `info`
};

// The text the host shows for a slider's step: its display callback's, or
// the value and the catalogue's unit ("150 ms").
std::string shownText(const DisplayText& display, const host::Control& control, int32_t step);

// A value of the control as a person reads it: "60 (60 %)", "0 (Large hall)".
std::string shownValue(const DisplayText& display, const host::Control& control, int32_t value);

std::optional<ControlQuantity> quantityOf(const DisplayText& display, const host::Control& control);

struct ControlValue {
    std::optional<int32_t> step; // nullopt: `error` says why
    std::string error;           // one line for the user
    std::string note;            // set when a quantity fell between two steps
};

// Reads `text` as a value of `control`; `label` names the control in
// messages ("mix", "Hall: mix").
ControlValue readControlValue(const DisplayText& display, const host::Control& control, const std::string& text,
                              const std::string& label);

// "50ms..1000ms": the range as a quantity, for `info` (empty without one).
std::string quantityRange(const DisplayText& display, const host::Control& control);

// The same for a loaded module's control, shown by its display callbacks.
inline std::string shownText(const host::Module& module, const host::Control& control, int32_t step) {
    return shownText(displayOf(module), control, step);
}
inline std::string shownValue(const host::Module& module, const host::Control& control, int32_t value) {
    return shownValue(displayOf(module), control, value);
}
inline std::optional<ControlQuantity> quantityOf(const host::Module& module, const host::Control& control) {
    return quantityOf(displayOf(module), control);
}
inline ControlValue readControlValue(const host::Module& module, const host::Control& control, const std::string& text,
                                     const std::string& label) {
    return readControlValue(displayOf(module), control, text, label);
}
inline std::string quantityRange(const host::Module& module, const host::Control& control) {
    return quantityRange(displayOf(module), control);
}

} // namespace fxtools
