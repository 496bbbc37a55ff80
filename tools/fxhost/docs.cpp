// fxhost-docs DIR: writes fxhost's manual page (DIR/man/man1/fxhost.1) and
// its bash completion (DIR/bash-completion/completions/fxhost) from the
// operators' declarations and the built modules, so that both list every
// operator with its controls, ranges, units and choices as `fxhost info`
// shows them. Run at build time with FXHOST_OPERATOR_DIR set.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control_values.h"
#include "suggestion.h"
#include "tools/render/operator_catalog.h"

namespace fs = std::filesystem;
using namespace fxtools;

namespace {

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string roff(const std::string& text) {
    // Each backslash becomes \e, roff's printable backslash, and each hyphen becomes \-, a true
    // minus sign: "a\b-c" turns into "a\eb\-c".
    std::string out;
    for (char c : text) out += c == '\\' ? "\\e" : c == '-' ? "\\-" : std::string(1, c);
    // A line starting with "." or "'" would be read as a request, so the zero-width \& is put in
    // front to make it text. Only the start of the whole string is checked.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Pairs an operator's declaration, which supplies its name, summary, family and output length,
// with its loaded module, which supplies the controls. The module is owned here and stays loaded
// while both texts are written.
struct Described {
    const OperatorDeclaration* declaration;
    std::unique_ptr<host::Module> module;
};

std::string controlText(const host::Module& module, const host::Control& c) {
    std::ostringstream text;
    if (c.isSlider) {
        // A slider reads as its step range, optional unit and default step, e.g. "slider 0..100 %,
        // default 50".
        text << "slider " << c.minimum << ".." << c.maximum << (c.unit.empty() ? "" : " " + c.unit) << ", default "
             << c.defaultValue;
        // Added only when the module shows steps as other values; shownText gives that text for
        // the default step.
        if (c.hasDisplay) text << " (shown as " << shownText(module, c, c.defaultValue) << ")";
        // When quantityOf finds a quantity for the control, the line also names it with its units
        // and its range, for values given in those units.
        if (const auto quantity = quantityOf(module, c))
            text << "; or " << quantity->what << " in " << quantity->units << ": " << quantityRange(module, c);
    } else {
        // A choice lists every index with its text, so choices "dry" and "wet" with default 0 give
        // "choice, default 0: 0 dry, 1 wet".
        text << "choice, default " << c.defaultValue << ":";
        for (size_t i = 0; i < c.choices.size(); ++i) text << (i == 0 ? " " : ", ") << i << " " << c.choices[i];
    }
    return text.str();
}

void writeManual(std::ostream& out, const std::vector<Described>& operators) {
    // FX_VERSION is joined to the neighbouring literals at compile time, so it must expand to a
    // string literal. The date field of .TH is left empty. Only the OPERATORS section below is
    // generated; the rest of the page is fixed text.
    out << ".TH FXHOST 1 \"\" \"fxhost " FX_VERSION "\" \"User Commands\"\n"
           ".SH NAME\nfxhost \\- render sound files through the audio operators\n"
           ".SH SYNOPSIS\n"
           ".B fxhost list\n.RB [ \\-\\-markdown | \\-\\-cases ]\n.br\n"
           ".B fxhost info\n.I OPERATOR\n.br\n"
           ".B fxhost render\n.I IN OUT OPERATOR\n.RB [ \\-\\-set\n.IR CONTROL = VALUE ]...\n"
           ".RB [ +\n.I OPERATOR\n.RB [ \\-\\-set\n.IR ... ]]...\n.RI [ OPTIONS ]\n.br\n"
           ".B fxhost render\n.I IN\\fR...\\fP\n.B \\-o\n.I DIR OPERATOR\n.RI [ ... ]\n.br\n"
           ".B fxhost demo\n.RI [ DIR ]\n.br\n"
           ".B fxhost \\-\\-version\n"
           ".SH DESCRIPTION\n"
           "fxhost renders sound files through a chain of operators (audio effects): each operator takes the "
           "whole output of the one before. IN is any file libsndfile reads, or \\- for standard input; OUT's "
           "name picks the format (.wav .flac .aiff .aif .caf .w64 as 16-bit PCM, .ogg as Vorbis), \\- writes "
           "WAV to standard output. A file OUT appears only when the render succeeds.\n"
           ".SH OPTIONS\n"
           ".TP\n.BI \\-\\-set \" CONTROL\" = VALUE\n"
           "Sets a control of the operator before it. CONTROL is a slot number (1\\-4) or the control's name in "
           "any case, blanks, hyphens and underscores ignored. VALUE is a whole step, a choice's index or text, "
           "or a value with its unit in the value notation (60%, 0.3s, 300ms, \\-6dB, 2Hz, A\\-2), read as the "
           "step whose shown value is nearest.\n"
           ".TP\n.BI \\-\\-fps \" N\"\nThe clip's video frame rate (default 25).\n"
           ".TP\n.BI \\-\\-block \" N\"\nThe output block size of the streaming operators (default 4096).\n"
           ".TP\n.B \\-\\-stats\nThe input's and each operator's output peak, RMS (dBFS) and length.\n"
           ".TP\n.BI \\-\\-picture \" FILE\"\n"
           "A before/after sheet of spectrograms and waveforms, as PNG, SVG or PDF by the name.\n"
           ".TP\n.BR \\-\\-picture\\-scale \" log\" | linear\n"
           "The spectrograms' frequency axis: logarithmic from 20 Hz (default) or linear from 0 Hz.\n"
           ".TP\n.BR \\-\\-tail \" SECONDS\" | auto\n"
           "Silence after the input, for reverbs and echoes to ring out in; auto: 30 s, the output ending after "
           "its last sound.\n"
           ".TP\n.BI \\-o \" DIR\"\nA batch: every IN through the chain into DIR, each in its own process.\n"
           ".TP\n.BI \\-\\-format \" EXT\"\nThe batch's output format, by extension (default wav).\n"
           ".TP\n.BI \\-\\-shard \" I/N\"\n"
           "Renders shard I (from 0) of N of the batch's inputs, split by a hash of their file names, so that N "
           "processes or machines share one batch.\n"
           ".TP\n.B \\-\\-skip\\-existing\nLeaves out the inputs whose output exists (outputs appear only "
           "complete).\n"
           ".TP\n.BI \\-\\-jobs \" N\"\nHow many files of a batch render at a time (default: the cores).\n"
           ".TP\n.BR \\-q \", \" \\-\\-quiet\nErrors only.\n"
           ".TP\n.BR \\-v \", \" \\-\\-verbose\nAlso each stage's settings and levels.\n"
           ".SH OPERATORS\n";
    // Each operator gets a .SS subsection: its summary with family and output length, then one .TP
    // tagged paragraph per control, tagged with its slot and label.
    for (const Described& d : operators) {
        out << ".SS " << d.declaration->name << "\n"
            << roff(d.declaration->summary) << " (" << roff(familyName(d.declaration->family))
            << "; output: " << roff(outputLengthText(d.declaration->length)) << ").\n";
        // Stated explicitly so that a module without controls still says so under its summary.
        if (d.module->controls().empty()) out << "No controls.\n";
        // Controls come in the module's own order. Their label and text go through roff because
        // labels, units and choices may contain hyphens or begin with a dot.
        for (const auto& c : d.module->controls())
            out << ".TP\n.B " << c.slot << " " << roff(controlLabel(c)) << "\n"
                << roff(controlText(*d.module, c)) << "\n";
    }
    // .nf keeps the example lines exactly as written; their hyphens are escaped here by hand, not
    // through roff.
    out << ".SH EXAMPLES\n.nf\n"
           "fxhost render voice.wav out.wav tapline \\-\\-set mix=60% \\-\\-set delay=0.3s\n"
           "fxhost render voice.wav out.flac tapline + Hall \\-\\-set \"room type=canyon\"\n"
           "sox in.mp3 \\-t wav \\- | fxhost render \\- \\- handset | sox \\-t wav \\- phone.ogg\n"
           "fxhost render voice.wav out.wav Hall \\-\\-stats \\-\\-picture hall.png\n"
           "fxhost render takes/*.wav \\-o rendered \\-\\-jobs 4 squeezer \\-\\-set amount=\\-60\n"
           ".fi\n"
           ".SH ENVIRONMENT\n.TP\n.B FXHOST_OPERATOR_DIR\n"
           "Where the operator modules are; by default ../operators beside the fxhost program.\n"
           ".SH EXIT STATUS\n0 when everything rendered; 1 on an error, reported in one line on standard "
           "error; 2 for an unknown command line.\n";
}

// Words a shell may complete: operators, their controls as "name=", and
// the choices of each choice control.
void writeCompletion(std::ostream& out, const std::vector<Described>& operators) {
    // The operator names become the script's operator list, in the order main sorted them.
    std::vector<std::string> names;
    for (const Described& d : operators) names.emplace_back(d.declaration->name);
    // The generated script has two lookup functions built from the modules, one per operator and
    // one per operator and choice control, and _fxhost, which is registered as fxhost's
    // completion.
    out << "# bash completion for fxhost, written from the operators' declarations.\n"
           "_fxhost_controls() { # operator -> its controls as NAME=\n"
           "    case \"$1\" in\n";
    for (const Described& d : operators) {
        std::vector<std::string> controls;
        // Control names are normalised and end in "=", so completing after --set offers words such
        // as "mix=", and nospace keeps the cursor right after the sign.
        for (const auto& c : d.module->controls()) controls.push_back(normalised(c.name) + "=");
        // The case pattern is the declared operator name, so it matches only an operator word
        // typed exactly that way.
        out << "    " << d.declaration->name << ") echo \"" << joined(controls, " ") << "\" ;;\n";
    }
    out << "    esac\n}\n"
           "_fxhost_choices() { # operator control -> the control's choices\n"
           "    case \"$1 $2\" in\n";
    // Only choice controls get an "operator control" pattern; a typed control name finds its
    // choices only when it is written in the normalised form these patterns use.
    for (const Described& d : operators)
        for (const auto& c : d.module->controls()) {
            if (c.isSlider) continue;
            std::vector<std::string> choices;
            for (const auto& text : c.choices) choices.push_back(normalised(text));
            out << "    \"" << d.declaration->name << " " << normalised(c.name) << "\") echo \"" << joined(choices, " ")
                << "\" ;;\n";
        }
    // The script takes the operator from the last operator name among the words between the
    // command and the cursor, so after "+ Hall" --set completes Hall's controls. "_init_completion
    // -n =" keeps NAME=VALUE as one word, so the name can be cut off at the '='.
    out << "    esac\n}\n"
           "_fxhost() {\n"
           "    local cur prev words cword\n"
           "    _init_completion -n = || return\n"
           "    local operators=\""
        << joined(names, " ")
        << "\"\n"
           "    local options=\"--set --fps --block --stats --picture --picture-scale --tail -o --out-dir --jobs "
           "--format --shard --skip-existing -q --quiet -v --verbose\"\n"
           "    if [ \"$cword\" -eq 1 ]; then\n"
           "        COMPREPLY=($(compgen -W \"list info render demo --version --help -q -v\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    local command=${words[1]} operator= word\n"
           "    for word in \"${words[@]:2:cword-2}\"; do\n"
           "        case \" $operators \" in *\" $word \"*) operator=$word ;; esac\n"
           "    done\n"
           "    case \"$command\" in\n"
           "    info) COMPREPLY=($(compgen -W \"$operators\" -- \"$cur\")) ;;\n"
           "    demo) COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
           "    render)\n"
           "        case \"$prev\" in\n"
           "        --set)\n"
           "            if [[ $cur == *=* ]]; then\n"
           "                local control=${cur%%=*}\n"
           "                # readline completes the part after '=' (a word break)\n"
           "                COMPREPLY=($(compgen -W \"$(_fxhost_choices \"$operator\" \"$control\")\" -- "
           "\"${cur#*=}\"))\n"
           "            else\n"
           "                COMPREPLY=($(compgen -W \"$(_fxhost_controls \"$operator\")\" -- \"$cur\"))\n"
           "                compopt -o nospace 2>/dev/null\n"
           "            fi ;;\n"
           "        +) COMPREPLY=($(compgen -W \"$operators\" -- \"$cur\")) ;;\n"
           "        --picture-scale) COMPREPLY=($(compgen -W \"log linear\" -- \"$cur\")) ;;\n"
           "        --tail) COMPREPLY=($(compgen -W \"auto\" -- \"$cur\")) ;;\n"
           "        --format) COMPREPLY=($(compgen -W \"wav flac aiff caf w64 ogg\" -- \"$cur\")) ;;\n"
           "        -o|--out-dir) COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
           "        --fps|--block|--jobs|--shard) ;;\n"
           "        *)\n"
           "            if [[ $cur == -* ]]; then\n"
           "                COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "            else\n"
           "                COMPREPLY=($(compgen -f -- \"$cur\") $(compgen -W \"$operators +\" -- \"$cur\"))\n"
           "            fi ;;\n"
           "        esac ;;\n"
           "    esac\n"
           "}\n"
           "complete -F _fxhost fxhost\n";
}

bool writeFile(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // The directory error is not checked on its own: if the directories are missing, the stream
    // fails to open and the function returns false. An existing file is replaced.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    // Exit 2 for a wrong command line and 1 for any other failure, the same statuses the manual
    // gives for fxhost.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fxhost-docs DIR\n");
        return 2;
    }
    const std::string directory = operatorDirectory();
    // By family, then name, as the README's table and the demo page list them.
    auto declarations = declaredOperators();
    // The sort is stable and compares the family alone, so operators within a family keep the
    // order declaredOperators returned.
    std::stable_sort(declarations.begin(), declarations.end(),
                     [](const auto* a, const auto* b) { return a->family < b->family; });
    std::vector<Described> operators;
    for (const OperatorDeclaration* declaration : declarations) {
        std::string error;
        // Every declared operator needs a built module: the first one that fails to load stops the
        // run with status 1 before any file is written.
        auto module = host::Module::load(modulePath(directory, declaration->name), error);
        if (!module) {
            std::fprintf(stderr, "fxhost-docs: %s\n", error.c_str());
            return 1;
        }
        operators.push_back({declaration, std::move(module)});
    }
    // Both texts are built in memory, so nothing reaches DIR until every module has loaded.
    std::ostringstream manual, completion;
    writeManual(manual, operators);
    writeCompletion(completion, operators);
    const fs::path root = argv[1];
    // The manual is written before the completion; when only the second write fails, the new
    // manual stays in place.
    if (!writeFile(root / "man/man1/fxhost.1", manual.str()) ||
        !writeFile(root / "bash-completion/completions/fxhost", completion.str())) {
        std::fprintf(stderr, "fxhost-docs: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
