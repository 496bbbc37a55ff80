/*
 * Turns the generated list of operator entries into lists sorted by declaration name, each built
 * on its first call and then shared. The plug-in list and the declaration list are both derived
 * from the sorted entry list, so they follow its order. The lookup and the text collection walk
 * the declaration list.
 */
#include "registry.h"

#include <algorithm>
#include <span>

// Written from the add_operator lines: every operator's entry.
std::span<const RegistryEntry* const> listedEntries();

const std::vector<const RegistryEntry*>& registryEntries() {
    // Built on the first call only. Entries are ordered by byte comparison of their names, and
    // std::sort gives entries with equal names no set order.
    static const std::vector<const RegistryEntry*> sorted = [] {
        const auto listed = listedEntries();
        std::vector<const RegistryEntry*> all(listed.begin(), listed.end());
        std::sort(all.begin(), all.end(), [](const RegistryEntry* a, const RegistryEntry* b) {
            return std::string_view(a->declaration->name) < b->declaration->name;
        });
        return all;
    }();
    return sorted;
}

const std::vector<const RegistryEntry*>& pluginEntries() {
    static const std::vector<const RegistryEntry*> plugins = [] {
        std::vector<const RegistryEntry*> some;
        for (const RegistryEntry* e : registryEntries())
            if (e->isPlugin()) some.push_back(e);
        return some;
    }();
    return plugins;
}

const std::vector<const OperatorDeclaration*>& declaredOperators() {
    static const std::vector<const OperatorDeclaration*> declarations = [] {
        std::vector<const OperatorDeclaration*> all;
        for (const RegistryEntry* e : registryEntries()) all.push_back(e->declaration);
        return all;
    }();
    return declarations;
}

const OperatorDeclaration* findDeclaration(std::string_view name) {
    for (const OperatorDeclaration* d : declaredOperators())
        if (name == d->name) return d;
    return nullptr;
}

std::vector<std::pair<uint32_t, std::string>> declaredTexts() {
    std::vector<std::pair<uint32_t, std::string>> texts;
    for (const OperatorDeclaration* d : declaredOperators()) {
        for (const ControlSlot& slot : d->controls) {
            if (const Slider* s = slot.slider) {
                texts.emplace_back(s->nameText, s->name);
                // A slider's unit text takes the number after its name's. The catalogue keeps only
                // the first text given for a number, so a clash hides the later one.
                if (s->unit != nullptr) texts.emplace_back(uint32_t{s->nameText} + 1u, s->unit);
            }
            if (const Choice* c = slot.choice) {
                texts.emplace_back(c->nameText, c->name);
                // The choice numbers end at a 0, and texts[i] is read alongside choices[i] for
                // each number before it.
                for (size_t i = 0; c->choices[i] != 0; ++i) texts.emplace_back(c->choices[i], c->texts[i]);
            }
        }
    }
    return texts;
}
