// Writes the LV2 bundle's description from the operators' declarations:
// manifest.ttl and one OPERATOR.ttl per plug-in (its ports and its factory
// presets), beside the library.
//   lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plugins.h"

namespace {

// LV2 units for the units the controls show; others are written as units of
// their own with their label.
const char* unitUri(const std::string& unit) {
    // Units with an LV2 URI map to it; any other unit gives null, and writePort then describes it
    // itself.
    if (unit == "%") return "units:pc";
    if (unit == "ms") return "units:ms";
    if (unit == "dB") return "units:db";
    if (unit == "Hz") return "units:hz";
    return nullptr;
}

// Makes a Turtle string literal, escaping only the quote and the backslash: a"b becomes "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Nine significant digits are enough to give back the same float. Turtle reads a bare 5 as an
// integer, so ".0" is added to make 5.0; "2.5" and "1e+10" already hold a point or an exponent and
// stay as they are.
std::string number(float value) {
    std::ostringstream s;
    s.precision(9);
    s << value;
    std::string text = s.str();
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// The LV2 class a plug-in is filed under.
const char* lv2Class(PluginClass kind) {
    // none, and any value not listed, fall through to UtilityPlugin.
    switch (kind) {
    case PluginClass::none: break;
    case PluginClass::reverb: return "lv2:ReverbPlugin";
    case PluginClass::delay: return "lv2:DelayPlugin";
    case PluginClass::chorus: return "lv2:ChorusPlugin";
    case PluginClass::flanger: return "lv2:FlangerPlugin";
    case PluginClass::phaser: return "lv2:PhaserPlugin";
    case PluginClass::comb: return "lv2:CombPlugin";
    case PluginClass::filter: return "lv2:FilterPlugin";
    case PluginClass::equaliser: return "lv2:MultiEQPlugin";
    case PluginClass::simulator: return "lv2:SimulatorPlugin";
    case PluginClass::modulator: return "lv2:ModulatorPlugin";
    case PluginClass::compressor: return "lv2:CompressorPlugin";
    case PluginClass::gate: return "lv2:GatePlugin";
    }
    return "lv2:UtilityPlugin";
}

// One factory preset: a label and the shown value of every control.
struct Preset {
    // The symbol forms the preset's URI fragment "#preset-SYMBOL"; values follow the ports' order.
    std::string symbol, label;
    std::vector<float> values;
};

// The defaults, and where the operator's first control is a choice (a room
// type, a telephone line, the mains frequency), each of its entries with the
// other controls at their defaults.
std::vector<Preset> presetsOf(const std::vector<fxplugins::ControlPort>& ports) {
    std::vector<float> defaults;
    // Shown defaults are used because LV2 instances read shown values.
    for (const auto& port : ports) defaults.push_back(port.shownDefault);
    std::vector<Preset> presets{{"default", "Default", defaults}};
    if (!ports.empty() && !ports[0].choices.empty()) {
        for (size_t k = 0; k < ports[0].choices.size(); ++k) {
            // For choices {"Small", "Large"} this adds choice0 with the first value 0 and choice1
            // with 1, all other controls at their defaults. Value k is the scale point writePort
            // gives choice k.
            Preset p{"choice" + std::to_string(k), ports[0].choices[k], defaults};
            p.values[0] = static_cast<float>(k);
            presets.push_back(p);
        }
    }
    return presets;
}

// The prefixes are shared by the manifest and every plug-in file.
const char* kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The project node each plug-in points at through lv2:project.
const char* kProject = "<urn:audio-operators>\n"
                       "    a doap:Project ;\n"
                       "    doap:name \"Audio operators\" ;\n"
                       "    doap:shortdesc \"Audio effects for video editing\" ;\n"
                       "    doap:maintainer [ a foaf:Person ; foaf:name \"Audio operators\" ] .\n\n";

// Writes one control port as a node of the lv2:port list. It starts with " , " because the audio
// ports are always written first. Default, minimum and maximum are the shown values.
void writePort(std::ostream& ttl, const fxplugins::ControlPort& port, unsigned index) {
    ttl << " , [\n        a lv2:ControlPort , lv2:InputPort ;\n        lv2:index " << index << " ;\n        lv2:symbol "
        << quoted(port.symbol) << " ;\n        lv2:name " << quoted(port.name) << " ;\n        lv2:default "
        << number(port.shownDefault) << " ;\n        lv2:minimum " << number(port.shownMinimum)
        << " ;\n        lv2:maximum " << number(port.shownMaximum);
    std::string properties;
    if (port.shownInteger) properties += "lv2:integer";
    // A choice port always has shownInteger set by controlPorts, so this separator always follows
    // "lv2:integer".
    if (!port.choices.empty()) properties += " , lv2:enumeration";
    if (port.logarithmic) properties += std::string(properties.empty() ? "" : " , ") + "pprops:logarithmic";
    if (!properties.empty()) ttl << " ;\n        lv2:portProperty " << properties;
    // The scale point value k is the choice's index, which is also the port's raw step.
    for (size_t k = 0; k < port.choices.size(); ++k)
        ttl << " ;\n        lv2:scalePoint [ rdfs:label " << quoted(port.choices[k]) << " ; rdf:value " << k << " ]";
    if (const char* unit = unitUri(port.shownUnit)) {
        ttl << " ;\n        units:unit " << unit;
    } else if (!port.shownUnit.empty()) {
        // A unit with no LV2 URI becomes a blank-node unit labelled by its own text and rendered
        // without decimals.
        ttl << " ;\n        units:unit [\n            a units:Unit ;\n            rdfs:label " << quoted(port.shownUnit)
            << " ;\n            units:symbol " << quoted(port.shownUnit) << " ;\n            lv2:symbol "
            << quoted(port.shownUnit) << " ;\n            units:render " << quoted("%.0f " + port.shownUnit)
            << "\n        ]";
    }
    ttl << "\n    ]";
}

bool writePlugin(const std::string& bundle, const OperatorDeclaration& d, const std::string& uri) {
    // A failed open leaves the stream false, and the check at the end reports it.
    std::ofstream ttl(bundle + "/" + d.name + ".ttl");
    const auto ports = fxplugins::controlPorts(d);
    ttl << kPrefixes << kProject << "<" << uri << ">\n    a lv2:Plugin , " << lv2Class(d.pluginClass) << " ;\n"
        << "    doap:name " << quoted(fxplugins::pluginTitle(d)) << " ;\n"
        << "    rdfs:comment " << quoted(d.summary) << " ;\n"
        << "    lv2:project <urn:audio-operators> ;\n"
        << "    doap:license <http://usefulinc.com/doap/licenses/unknown> ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , urid:map ;\n"
        << "    pg:mainInput <" << uri << "#in> ;\n    pg:mainOutput <" << uri << "#out> ;\n    lv2:port";
    // index runs on through the audio, control and atom ports. The atom port therefore lands on
    // kAudioPorts plus the control count, the index lv2.cpp's connect treats as the position port.
    unsigned index = 0;
    for (; index < fxplugins::kAudioPorts; ++index) {
        // The first two ports are inputs. Even indices are left and odd ones right, so each input
        // and output forms a left/right pair.
        const bool input = index < 2;
        ttl << (index == 0 ? " " : " , ") << "[\n        a lv2:AudioPort , "
            << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n        lv2:index " << index
            << " ;\n        lv2:symbol " << quoted(fxplugins::kAudioPortSymbols[index]) << " ;\n        lv2:name "
            << quoted(fxplugins::kAudioPortNames[index]) << " ;\n        pg:group <" << uri << (input ? "#in" : "#out")
            << "> ;\n        lv2:designation " << (index % 2 == 0 ? "pg:left" : "pg:right") << "\n    ]";
    }
    for (const auto& port : ports) writePort(ttl, port, index++);
    // Where the host's transport is, for the effect to follow its timeline.
    ttl << " , [\n        a atom:AtomPort , lv2:InputPort ;\n        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports time:Position ;\n        lv2:index " << index
        << " ;\n        lv2:symbol \"position\" ;\n        lv2:name \"Transport position\" ;\n"
        << "        lv2:portProperty lv2:connectionOptional\n    ] .\n\n";
    // Declares the two stereo groups the audio ports belong to; the output group names the input
    // group as its source.
    for (const char* group : {"in", "out"}) {
        const bool input = group[0] == 'i';
        ttl << "<" << uri << "#" << group << ">\n    a pg:StereoGroup , "
            << (input ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n    lv2:symbol " << quoted(group)
            << " ;\n    rdfs:label " << quoted(input ? "Input" : "Output");
        if (!input) ttl << " ;\n    pg:source <" << uri << "#in>";
        ttl << " .\n\n";
    }
    for (const auto& preset : presetsOf(ports)) {
        ttl << "<" << uri << "#preset-" << preset.symbol << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << uri
            << "> ;\n    rdfs:label " << quoted(preset.label) << " ;\n    lv2:port";
        // Every preset sets every control port by symbol, in the order of presetsOf's values.
        for (size_t i = 0; i < ports.size(); ++i)
            ttl << (i == 0 ? " " : " , ") << "[\n        lv2:symbol " << quoted(ports[i].symbol)
                << " ;\n        pset:value " << number(preset.values[i]) << "\n    ]";
        ttl << " .\n\n";
    }
    // The result is false if the file could not be opened or any write failed.
    return static_cast<bool>(ttl);
}

} // namespace

int main(int argc, char** argv) {
    // Exits with 2 on wrong usage and with 1 when a file could not be written.
    if (argc != 3) {
        std::fputs("usage: lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME\n", stderr);
        return 2;
    }
    const std::string bundle = argv[1], library = argv[2];
    std::ofstream manifest(bundle + "/manifest.ttl");
    manifest << kPrefixes;
    for (const auto& plugin : fxplugins::plugins()) {
        const OperatorDeclaration& d = *plugin.declaration;
        const std::string uri = fxplugins::pluginUri(d);
        // The library is named relative to the bundle, and rdfs:seeAlso points the host at the
        // plug-in's own file.
        manifest << "<" << uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << library << "> ;\n    rdfs:seeAlso <"
                 << d.name << ".ttl> .\n\n";
        // Presets are listed in the manifest as well, under the same URIs the plug-in file uses,
        // so hosts can find them without reading each plug-in file.
        for (const auto& preset : presetsOf(fxplugins::controlPorts(d)))
            manifest << "<" << uri << "#preset-" << preset.symbol << ">\n    a pset:Preset ;\n    lv2:appliesTo <"
                     << uri << "> ;\n    rdfs:seeAlso <" << d.name << ".ttl> .\n\n";
        // Stops at the first file that fails, leaving the manifest unfinished.
        if (!writePlugin(bundle, d, uri)) return 1;
    }
    return manifest ? 0 : 1;
}
