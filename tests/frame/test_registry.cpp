// The registry: its declarations against the built modules.
#include <gmock/gmock.h>

#include <map>
#include <string>
#include <vector>

#include "frame/registry.h"
#include "support/harness.h"
#include "tools/render/operator_catalog.h"

using namespace fxtest;

TEST(Declarations, EveryTextNumberHasOneText) {
    // Operators share choice texts (waveforms, grains) by number; a number
    // declared twice must mean the same text, or the host shows one of them.
    std::map<uint32_t, std::string> seen;
    for (const auto& [number, text] : declaredTexts()) {
        const auto [found, inserted] = seen.emplace(number, text);
        EXPECT_EQ(found->second, text) << "text number " << number;
    }
}

TEST(Declarations, OneModuleForEveryDeclaration) {
    std::vector<std::string> declared;
    for (const OperatorDeclaration* d : declaredOperators()) declared.emplace_back(d->name);
    EXPECT_EQ(declared, fxtools::builtOperators(FX_OPERATOR_DIR));
}

TEST(Declarations, EveryModuleDescribesItsDeclaration) {
    for (const OperatorDeclaration* d : declaredOperators()) expectDescription(d->name);
}
