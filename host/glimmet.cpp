// glimmet: the string catalogue "plimtone_soundfx", English texts for every
// text number the operators use: control names, slider units, choices and the
// display formats (which take the whole and the tenth part of a value). The
// host program hands it the texts (the driver, from the registry's
// declarations) before a module reads one.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge.h"

namespace {

constexpr StringCatalogue kHandle = 0x6C6D;
bool available = true;

std::u16string widen(const std::string& utf8) {
    std::u16string wide;
    for (unsigned char c : utf8) wide.push_back(c); // the texts are ASCII
    return wide;
}

std::map<uint32_t, std::u16string>& catalogue() {
    static std::map<uint32_t, std::u16string> texts;
    return texts;
}

} // namespace

void host::setCatalogueTexts(const std::vector<std::pair<uint32_t, std::string>>& texts) {
    catalogue().clear();
    for (const auto& [number, text] : texts) catalogue().emplace(number, widen(text));
}

void host::setCatalogueAvailable(bool isAvailable) { available = isAvailable; }

std::string host::catalogueText(uint32_t number) {
    const auto found = catalogue().find(number);
    if (found == catalogue().end()) return "";
    return fromUtf16(reinterpret_cast<const uint16_t*>(found->second.c_str()));
}

extern "C" {

StringCatalogue resLoadStrings(const char* name) {
    if (!available || name == nullptr || std::strcmp(name, "plimtone_soundfx") != 0) return 0;
    return kHandle;
}

const uint16_t* resGetString(StringCatalogue handle, uint32_t number) {
    if (handle != kHandle) return nullptr;
    const auto found = catalogue().find(number);
    return found == catalogue().end() ? nullptr : reinterpret_cast<const uint16_t*>(found->second.c_str());
}

int32_t resFreeStrings(StringCatalogue handle) { return handle == kHandle ? 1 : 0; }
}
