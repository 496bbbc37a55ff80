#include "filters.h"

#include <cctype>

namespace fxmlt {

namespace {

// The registry has no display callbacks: a slider that shows its own value
// is read in whole steps.
std::optional<std::string> noDisplay(int, int32_t) { return std::nullopt; }

} // namespace

const std::vector<Filter>& filters() {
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
    for (const Filter& filter : filters())
        if (filter.service == service) return &filter;
    return nullptr;
}

std::vector<Parameter> parameters(const OperatorDeclaration& declaration) {
    std::vector<Parameter> all;
    for (const host::Control& control : fxtools::declaredControls(declaration)) {
        Parameter parameter{control, ""};
        for (unsigned char c : control.name)
            parameter.key.push_back(std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_');
        all.push_back(parameter);
    }
    return all;
}

std::string quantityText(const host::Control& control) {
    const auto quantity = fxtools::quantityOf(noDisplay, control);
    if (!quantity) return "";
    return std::string(quantity->units) + ": " + fxtools::quantityRange(noDisplay, control);
}

fxtools::ControlValue readValue(const Parameter& parameter, const std::string& text) {
    return fxtools::readControlValue(noDisplay, parameter.control, text, parameter.key);
}

} // namespace fxmlt
