// glimmet: the string catalogue "plimtone_soundfx", English texts for every
// text number the operators use: control names, slider units, choices and the
// display formats (which take the whole and the tenth part of a value). The
// texts come from the operators' own declarations, compiled into this library,
// which also answers host programs' questions about the declared operators.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge.h"

namespace {

std::vector<const OperatorDeclaration*>& registry() {
    static std::vector<const OperatorDeclaration*> declarations;
    return declarations;
}

constexpr StringCatalogue kHandle = 0x6C6D;
bool available = true;

std::u16string widen(const std::string& utf8) {
    std::u16string wide;
    for (unsigned char c : utf8) wide.push_back(c); // the texts are ASCII
    return wide;
}

const std::map<uint32_t, std::u16string>& catalogue() {
    static const std::map<uint32_t, std::u16string> texts = [] {
        std::map<uint32_t, std::u16string> map;
        for (const auto& [number, text] : host::declaredTexts()) map.emplace(number, widen(text));
        return map;
    }();
    return texts;
}

} // namespace

void registerOperator(const OperatorDeclaration& declaration) { registry().push_back(&declaration); }

const std::vector<const OperatorDeclaration*>& host::declaredOperators() {
    static const std::vector<const OperatorDeclaration*> sorted = [] {
        auto all = registry();
        std::sort(all.begin(), all.end(),
                  [](const auto* a, const auto* b) { return std::string(a->name) < std::string(b->name); });
        return all;
    }();
    return sorted;
}

const OperatorDeclaration* host::findDeclaration(const std::string& name) {
    for (const OperatorDeclaration* d : declaredOperators())
        if (name == d->name) return d;
    return nullptr;
}

std::vector<std::pair<uint32_t, std::string>> host::declaredTexts() {
    std::vector<std::pair<uint32_t, std::string>> texts;
    for (const OperatorDeclaration* d : declaredOperators()) {
        for (const ControlSlot& slot : d->controls) {
            if (const Slider* s = slot.slider) {
                texts.emplace_back(s->nameText, s->name);
                if (s->unit != nullptr) texts.emplace_back(uint32_t{s->nameText} + 1u, s->unit);
            }
            if (const Choice* c = slot.choice) {
                texts.emplace_back(c->nameText, c->name);
                for (size_t i = 0; c->choices[i] != 0; ++i) texts.emplace_back(c->choices[i], c->texts[i]);
            }
        }
    }
    return texts;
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
