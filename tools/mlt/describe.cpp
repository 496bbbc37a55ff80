// Writes the MLT filters' metadata (DATA_DIR/<service>.yml, MLT's metaschema)
// and Kdenlive's effect descriptions (KDENLIVE_DIR/<service>.xml) from the
// operators' declarations.
//   mlt_describe DATA_DIR KDENLIVE_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "filters.h"

namespace {

// A plain scalar, quoted only where YAML needs it ("'%'", as MLT's own
// files write it); MLT's reader keeps quotes elsewhere.
std::string yamlScalar(const std::string& text) {
    // Text is quoted only when its first character is one of these indicators; empty text comes
    // back as it is. Inside the quotes a single quote is doubled, so "'a" becomes "'''a'".
    if (text.empty() || std::string("%'\"&*!|>{[@`#,?:-").find(text[0]) == std::string::npos) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? "''" : std::string(1, c);
    return out + "'";
}

// A folded block: any text, on its own indented line.
std::string yamlBlock(const std::string& text, int indent) {
    // The text is not escaped and sits on the next line after `indent` blanks.
    return ">\n" + std::string(static_cast<size_t>(indent), ' ') + text;
}

// Only these four characters are escaped; single quotes are left as they are, since every
// attribute written below is in double quotes.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// The opening of every parameter's description in the .yml files.
const char* kDescription = "A whole step of the control, or a value as fxhost's --set takes it";

// What a parameter's description says beyond its title.
std::string parameterNote(const OperatorDeclaration& d, const fxmlt::Parameter& p) {
    const host::Control& c = p.control;
    // A choice takes its index from 0 to the control's maximum.
    if (!c.isSlider) return "a choice by its text or its index 0.." + std::to_string(c.maximum);
    const std::string note = "a whole step " + std::to_string(c.minimum) + ".." + std::to_string(c.maximum);
    const std::string quantity = fxmlt::quantityText(d, c);
    // The quantity part is added only when `quantityText` gives one, e.g. "a whole step 0..100, or
    // in ms, s, ...: 50 ms..1000 ms".
    return quantity.empty() ? note : note + ", or in " + quantity;
}

bool writeYaml(const std::filesystem::path& file, const fxmlt::Filter& filter) {
    const OperatorDeclaration& d = *filter.entry->declaration;
    std::ofstream out(file);
    // The header fields come first, then one entry per parameter under `parameters:`.
    out << "schema_version: 7.0\ntype: filter\nidentifier: " << filter.service << "\ntitle: " << yamlScalar(d.name)
        << "\nversion: 1\nlanguage: en\ntags:\n  - Audio\ndescription: " << yamlBlock(d.summary, 2) << "\nnotes: "
        << yamlBlock(std::string("The ") + familyName(d.family) +
                         " operator on 16-bit stereo, one video frame at a time at the profile's "
                         "frame rate (a fractional rate at the nearest whole one); "
                         "the bytes fxhost render gives for the same samples and values.",
                     2)
        << "\nparameters:\n";
    for (const fxmlt::Parameter& p : fxmlt::parameters(d)) {
        const host::Control& c = p.control;
        out << "  - identifier: " << p.key << "\n    title: " << yamlScalar(c.name)
            << "\n    description: " << yamlBlock(std::string(kDescription) + ": " + parameterNote(d, p), 6) << "\n";
        if (c.isSlider) {
            out << "    type: integer\n    minimum: " << c.minimum << "\n    maximum: " << c.maximum
                << "\n    default: " << c.defaultValue << "\n";
            if (!c.unit.empty()) out << "    unit: " << yamlScalar(c.unit) << "\n";
            out << "    widget: spinner\n";
        } else {
            // A choice's default is written as the text of the choice at the default index, not as
            // the index.
            out << "    type: string\n    default: " << yamlScalar(c.choices[static_cast<size_t>(c.defaultValue)])
                << "\n    values:\n";
            for (const std::string& choice : c.choices) out << "      - " << yamlScalar(choice) << "\n";
            out << "    widget: combo\n";
        }
        out << "    mutable: yes\n";
    }
    // The stream's state after every write: false when the file could not be opened or a write
    // failed.
    return static_cast<bool>(out);
}

// Kdenlive's effect format: a spin box per slider (its unit as the suffix),
// a list per choice (indices, shown as the choice texts).
bool writeKdenlive(const std::filesystem::path& file, const fxmlt::Filter& filter) {
    const OperatorDeclaration& d = *filter.entry->declaration;
    std::ofstream out(file);
    // The service name goes into `tag` and `id` unescaped; the name and summary are escaped.
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n<effect tag=\"" << filter.service << "\" id=\""
        << filter.service << "\" type=\"audio\">\n    <name>" << xmlEscaped(d.name) << "</name>\n    <description>"
        << xmlEscaped(d.summary) << " (" << familyName(d.family) << ")</description>\n"
        << "    <author>audio-operators</author>\n";
    for (const fxmlt::Parameter& p : fxmlt::parameters(d)) {
        const host::Control& c = p.control;
        if (c.isSlider) {
            out << "    <parameter type=\"constant\" name=\"" << p.key << "\" default=\"" << c.defaultValue
                << "\" min=\"" << c.minimum << "\" max=\"" << c.maximum << "\"";
            // The suffix begins with a blank, so the unit stands apart from the number.
            if (!c.unit.empty()) out << " suffix=\" " << xmlEscaped(c.unit) << "\"";
            out << ">\n";
        } else {
            out << "    <parameter type=\"list\" name=\"" << p.key << "\" default=\"" << c.defaultValue
                << "\" paramlist=\"";
            // The list's values are the indices 0..maximum separated by ';', while the display
            // texts below come from `choices` separated by ','.
            for (int32_t k = 0; k <= c.maximum; ++k) out << (k == 0 ? "" : ";") << k;
            out << "\">\n        <paramlistdisplay>";
            for (size_t k = 0; k < c.choices.size(); ++k) out << (k == 0 ? "" : ",") << xmlEscaped(c.choices[k]);
            out << "</paramlistdisplay>\n";
        }
        out << "        <name>" << xmlEscaped(c.name) << "</name>\n    </parameter>\n";
    }
    out << "</effect>\n";
    return static_cast<bool>(out);
}

} // namespace

// Exits 2 on a wrong argument count and 1 at the first file that fails, leaving the files after it
// unwritten.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mlt_describe DATA_DIR KDENLIVE_DIR\n";
        return 2;
    }
    const std::filesystem::path data = argv[1], kdenlive = argv[2];
    // Both directories are created first, along with any missing parents.
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(kdenlive);
    // One .yml and one .xml per filter, each named after its service.
    for (const fxmlt::Filter& filter : fxmlt::filters()) {
        if (!writeYaml(data / (filter.service + ".yml"), filter)) return 1;
        if (!writeKdenlive(kdenlive / (filter.service + ".xml"), filter)) return 1;
    }
    return 0;
}
