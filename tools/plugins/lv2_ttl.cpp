// Writes the LV2 bundle's description from the operators' declarations:
// manifest.ttl and one OPERATOR.ttl per plug-in, beside the library.
//   lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME
#include <cstdio>
#include <fstream>
#include <string>

#include "plugins.h"

namespace {

// LV2 units for the units the controls use; others are written as labels.
const char* unitUri(const std::string& unit) {
    if (unit == "%") return "units:pc";
    if (unit == "ms") return "units:ms";
    if (unit == "dB") return "units:db";
    if (unit == "Hz") return "units:hz";
    return nullptr;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

const char* kPrefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME\n", stderr);
        return 2;
    }
    const std::string bundle = argv[1], library = argv[2];
    std::ofstream manifest(bundle + "/manifest.ttl");
    manifest << kPrefixes;
    for (const auto& plugin : fxplugins::plugins()) {
        const OperatorDeclaration& d = *plugin.declaration;
        std::string uri = fxplugins::pluginUri(d);
        uri.insert(uri.begin(), '<');
        uri.push_back('>');
        manifest << uri << "\n    a lv2:Plugin ;\n    lv2:binary <" << library << "> ;\n    rdfs:seeAlso <" << d.name
                 << ".ttl> .\n\n";

        std::ofstream ttl(bundle + "/" + d.name + ".ttl");
        ttl << kPrefixes << uri << "\n    a lv2:Plugin ;\n    doap:name " << quoted(d.name) << " ;\n"
            << "    rdfs:comment " << quoted(d.summary)
            << " ;\n    doap:license <http://usefulinc.com/doap/licenses/unknown> ;\n"
            << "    lv2:optionalFeature lv2:hardRTCapable ;\n    lv2:port";
        unsigned index = 0;
        for (; index < fxplugins::kAudioPorts; ++index) {
            ttl << (index == 0 ? " " : " , ") << "[\n        a lv2:AudioPort , "
                << (index < 2 ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n        lv2:index " << index
                << " ;\n        lv2:symbol " << quoted(fxplugins::kAudioPortSymbols[index]) << " ;\n        lv2:name "
                << quoted(fxplugins::kAudioPortNames[index]) << "\n    ]";
        }
        for (const auto& port : fxplugins::controlPorts(d)) {
            ttl << " , [\n        a lv2:ControlPort , lv2:InputPort ;\n        lv2:index " << index++
                << " ;\n        lv2:symbol " << quoted(port.symbol) << " ;\n        lv2:name " << quoted(port.name)
                << " ;\n        lv2:default " << port.defaultValue << " ;\n        lv2:minimum " << port.minimum
                << " ;\n        lv2:maximum " << port.maximum << " ;\n        lv2:portProperty lv2:integer";
            if (!port.choices.empty()) {
                ttl << " , lv2:enumeration";
                for (size_t k = 0; k < port.choices.size(); ++k)
                    ttl << " ;\n        lv2:scalePoint [ rdfs:label " << quoted(port.choices[k]) << " ; rdf:value " << k
                        << " ]";
            }
            if (const char* unit = unitUri(port.unit)) ttl << " ;\n        units:unit " << unit;
            ttl << "\n    ]";
        }
        ttl << " .\n";
        if (!ttl) return 1;
    }
    return manifest ? 0 : 1;
}
