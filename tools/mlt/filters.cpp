/*
 * Lists the MLT filters and their parameters and reads property texts as control steps. `filters`
 * is built once from the registry entries that have a stereo run function, and `findFilter`
 * searches it. `parameters` turns each declared control into a property key, and `quantityText`
 * and `readValue` both go through `displayOf`, which shows a step as the plug-in's slider shows
 * it, so descriptions and reading agree with fxhost's --set.
 */
#include "filters.h"

#include <cctype>

#include "tools/plugins/plugins.h"

namespace fxmlt {

namespace {

// What a slider shows for a step, as the plug-ins show it (a slider that
// shows its own value has no callback in the registry).
fxtools::DisplayText displayOf(const OperatorDeclaration& declaration) {
    // The lambda keeps a reference to `declaration`, which must outlive the returned function;
    // slots count from 1, and a control with no slider gives no text.
    return [&declaration](int slot, int32_t step) -> std::optional<std::string> {
        const Slider* slider = declaration.controls[static_cast<size_t>(slot - 1)].slider;
        if (slider == nullptr) return std::nullopt;
        return fxplugins::shownText(*slider, step);
    };
}

} // namespace

const std::vector<Filter>& filters() {
    // Built once, on the first call; later calls return the same vector, so pointers from
    // `findFilter` stay valid.
    static const std::vector<Filter> all = [] {
        std::vector<Filter> some;
        for (const RegistryEntry* entry : pluginEntries())
            if (entry->plugin.runStereo != nullptr)
                some.push_back({entry, std::string(kModuleName) + "." + entry->declaration->name});
        return some;
    }();
    return all;
}

const Filter* findFilter(const std::string& service) {
    // A linear search; the first filter with that service name is returned.
    for (const Filter& filter : filters())
        if (filter.service == service) return &filter;
    return nullptr;
}

std::vector<Parameter> parameters(const OperatorDeclaration& declaration) {
    std::vector<Parameter> all;
    for (const host::Control& control : fxtools::declaredControls(declaration)) {
        Parameter parameter{control, ""};
        // Every character other than an ASCII letter or digit becomes '_', one for one: "Mix (%)"
        // becomes "mix____".
        for (unsigned char c : control.name)
            parameter.key.push_back(std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_');
        all.push_back(parameter);
    }
    return all;
}

std::string quantityText(const OperatorDeclaration& declaration, const host::Control& control) {
    const fxtools::DisplayText display = displayOf(declaration);
    const auto quantity = fxtools::quantityOf(display, control);
    // "" when the control has no quantity to write it in.
    if (!quantity) return "";
    return std::string(quantity->units) + ": " + fxtools::quantityRange(display, control);
}

fxtools::ControlValue readValue(const OperatorDeclaration& declaration, const Parameter& parameter,
                                const std::string& text) {
    return fxtools::readControlValue(displayOf(declaration), parameter.control, text, parameter.key);
}

} // namespace fxmlt
