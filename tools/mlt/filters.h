// What the MLT filters and their descriptions share: one filter per operator
// that runs on the plug-in loop, its service name and its parameters, which
// are the operator's controls under their names as property keys.
#pragma once

#include <string>
#include <vector>

#include "frame/registry.h"
#include "tools/fxhost/control_values.h"

namespace fxmlt {

inline constexpr const char* kModuleName = "audio-operators"; // MLT_DATA/<this>/ holds the .yml files

struct Filter {
    const RegistryEntry* entry;
    std::string service; // "audio-operators.tapline"
};

// Every operator that can run as a plug-in, by name.
const std::vector<Filter>& filters();
const Filter* findFilter(const std::string& service); // null when unknown

struct Parameter {
    host::Control control;
    std::string key; // the property: the control's name, lower case, other than letters and digits as '_'
};

std::vector<Parameter> parameters(const OperatorDeclaration& declaration);

// What a user may write for a parameter beside its whole steps: the
// quantity's units and range ("ms, s, ...: 50 ms..1000 ms"), or "".
std::string quantityText(const OperatorDeclaration& declaration, const host::Control& control);

// Reads a property's text as fxhost reads a --set value.
fxtools::ControlValue readValue(const OperatorDeclaration& declaration, const Parameter& parameter,
                                const std::string& text);

} // namespace fxmlt
