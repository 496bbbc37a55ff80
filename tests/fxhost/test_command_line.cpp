// fxhost's command line as it is read, without running fxhost: what each
// good one asks for, and all that fxhost writes and its exit status for each
// bad one.
#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

#include "tools/fxhost/command_line.h"

using namespace fxtools;
using ::testing::StartsWith;

namespace {

class CommandLine : public ::testing::Test {
protected:
    // Points FXHOST_OPERATOR_DIR at the built operator directory once for the whole suite,
    // overwriting any value already set.
    static void SetUpTestSuite() { ::setenv("FXHOST_OPERATOR_DIR", FX_OPERATOR_DIR, 1); }
};

// The words of a command line (none holds a space).
std::vector<std::string> wordsOf(const std::string& line) {
    // Splits on whitespace. An empty line gives no words, which the refusal table expects to
    // produce the usage text with status 2.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

const char* kindName(CommandKind kind) {
    switch (kind) {
    case CommandKind::help: return "help";
    case CommandKind::version: return "version";
    case CommandKind::list: return "list";
    case CommandKind::listMarkdown: return "list --markdown";
    case CommandKind::listCases: return "list --cases";
    case CommandKind::info: return "info";
    case CommandKind::render: return "render";
    case CommandKind::batch: return "batch";
    case CommandKind::demo: return "demo";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

// A command in one line: its kind and words; each stage with the slots
// whose values differ from its defaults; the options that differ from
// theirs; what a batch hands its processes; the notes.
std::string summary(const Command& c) {
    std::ostringstream s;
    s << kindName(c.kind);
    if (!c.argument.empty()) s << " " << c.argument;
    for (const std::string& path : c.paths) s << " " << path;
    for (size_t k = 0; k < c.stages.size(); ++k) {
        const Stage& stage = c.stages[k];
        s << (k == 0 ? ": " : " + ") << stage.name;
        // Values are compared against the module's own defaults and printed with 1-based slot
        // numbers. For example, tapline with --set mix=30 changes slot 0 and prints as "1=30".
        const ControlValues defaults = stage.module->defaults();
        for (size_t slot = 0; slot < defaults.size(); ++slot)
            if (stage.values[slot] != defaults[slot]) s << " " << slot + 1 << "=" << stage.values[slot];
    }
    const RenderOptions& o = c.options;
    // A default-constructed RenderOptions supplies the baseline, so an option appears only when
    // the command line changed it.
    const RenderOptions plain;
    std::ostringstream options;
    if (o.verbosity != plain.verbosity) options << (o.verbosity == Verbosity::quiet ? " quiet" : " verbose");
    // fps is keyed on fpsGiven rather than on its value, so an explicit --fps equal to the default
    // still shows.
    if (o.fpsGiven) options << " fps " << o.fps;
    if (o.block != plain.block) options << " block " << o.block;
    if (o.stats) options << " stats";
    if (!o.picture.empty()) options << " picture " << o.picture;
    // Any scale other than the default prints as "linear", the one other value the cases use.
    if (o.pictureScale != plain.pictureScale) options << " linear";
    if (o.tailAuto) options << " tail auto";
    // Tail time is held in seconds, so --tail 1500ms prints as "tail 1.5".
    if (o.tailSeconds != 0) options << " tail " << o.tailSeconds;
    if (!o.outputDirectory.empty()) options << " into " << o.outputDirectory;
    if (o.batchFormat != plain.batchFormat) options << " as " << o.batchFormat;
    // A shard count of 1 means no sharding, so only a split batch prints its index and count.
    if (o.shardCount != 1) options << " shard " << o.shardIndex << "/" << o.shardCount;
    if (o.skipExisting) options << " skip existing";
    if (o.jobs != 0) options << " jobs " << o.jobs;
    if (!options.str().empty()) s << ";" << options.str();
    // A batch also records the words each of its processes receives after IN and OUT, such as the
    // chain and the per-file options.
    if (c.kind == CommandKind::batch) {
        s << "; each:";
        for (const std::string& word : c.chainArguments) s << " " << word;
    }
    // Notes, such as a value rounded to the nearest step, follow everything else.
    for (const std::string& note : c.notes) s << "; note: " << note;
    return s.str();
}

} // namespace

TEST_F(CommandLine, ReadsWhatEachCommandAsksFor) {
    // Each pair is a command line and its expected summary. Several inputs with -o or --out-dir
    // turn render into batch, and a bare demo takes out/demo as its directory.
    const std::pair<const char*, const char*> cases[] = {
        {"list", "list"},
        {"-q list", "list; quiet"},
        {"list --markdown", "list --markdown"},
        {"list --cases", "list --cases"},
        {"-v info hal", "info hal; verbose"},
        {"demo", "demo out/demo"},
        {"demo clips", "demo clips"},
        {"--help", "help"},
        {"-h", "help"},
        {"help", "help"},
        {"--version", "version"},
        {"version", "version"},
        // The chain after IN and OUT, or one operator before them; names in
        // any letter case; settings as steps, choices or quantities.
        {"render in.wav out.wav Hall", "render in.wav out.wav: Hall"},
        {"render tapline in.wav out.wav --set mix=30", "render in.wav out.wav: tapline 1=30"},
        {"render TAPLINE - out.wav + hall --set 1=2", "render - out.wav: tapline + Hall 1=2"},
        {"render in.wav out.wav Hall --set roomtype=SmallRoom --set 2=60 + pulsar --set speed=2.25Hz",
         "render in.wav out.wav: Hall 1=2 2=60 + pulsar 3=22; note: pulsar (stage 2): speed=2.25Hz is step 22, "
         "shown as 2.2 Hz (the nearest step)"},
        {"render in.wav - tapline --set delay=0.3s --set delay=400ms", "render in.wav -: tapline 3=400"},
        {"render in.wav out.wav tapline --fps 30 --block 64 --stats --tail 1500ms --picture p.png "
         "--picture-scale linear -v",
         "render in.wav out.wav: tapline; verbose fps 30 block 64 stats picture p.png linear tail 1.5"},
        {"render -q in.wav out.wav tapline --tail auto --quiet", "render in.wav out.wav: tapline; quiet tail auto"},
        {"-v render in.wav out.wav tapline --tail 3", "render in.wav out.wav: tapline; verbose tail 3"},
        // A batch: what each of its processes is handed after IN and OUT.
        {"render a.wav b.wav -o d --jobs 3 --format .flac --shard 1/4 --skip-existing tapline --set mix=30 --stats",
         "batch a.wav b.wav: tapline 1=30; stats into d as flac shard 1/4 skip existing jobs 3; each: tapline "
         "--set mix=30 --stats"},
        {"render a.wav --out-dir d tapline --tail 2 + Hall --fps 50 -q",
         "batch a.wav: tapline + Hall; quiet fps 50 tail 2 into d; each: tapline --tail 2 + Hall --fps 50 -q"},
    };
    // A good command must carry no error text and status 0 besides matching its summary.
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        const Command command = readCommandLine(wordsOf(line));
        EXPECT_EQ(command.error, "");
        EXPECT_EQ(command.status, 0);
        EXPECT_EQ(summary(command), expected);
    }
}

TEST_F(CommandLine, RefusesAMistakeWithItsWordAndWhatWasMeant) {
    struct Case {
        const char* line;
        std::string error; // the start of stderr; ends in "\n" where that is all of it
        // Status defaults to 1. The usage-level refusals that exit with 2 give it explicitly.
        int status = 1;
    };
    // Copied into a std::string so it can be appended to the literal error starts below.
    const std::string usage = kUsage;
    const Case cases[] = {
        {"", usage, 2},
        {"rendr a.wav", "fxhost: word 1: 'rendr' is not a command (did you mean 'render'?)\n" + usage, 2},
        {"-q lst", "fxhost: word 2: 'lst' is not a command (did you mean 'list'?)\n" + usage, 2},
        // A command with the wrong words says what it takes.
        {"list --json", "fxhost: word 2: list takes --markdown, --cases or nothing, not '--json'\n" + usage, 2},
        {"list --markdwn",
         "fxhost: word 2: list takes --markdown, --cases or nothing, not '--markdwn' (did you mean '--markdown'?)\n" +
             usage,
         2},
        {"list --json --cases", "fxhost: word 2: list takes --markdown, --cases or nothing, not '--json'\n" + usage, 2},
        {"list --cases x", "fxhost: word 3: list takes one option, not also 'x'\n" + usage, 2},
        {"info", "fxhost: info needs OPERATOR\n" + usage, 2},
        {"-v info Hall tapline", "fxhost: word 4: info takes one OPERATOR, not also 'tapline'\n" + usage, 2},
        {"demo a b", "fxhost: word 3: demo takes one DIR, not also 'b'\n" + usage, 2},
        {"render", "fxhost: render needs IN OUT OPERATOR\n" + usage},
        {"render in.wav out.wav", "fxhost: render needs IN OUT OPERATOR\n" + usage},
        {"render in.wav tapline", "fxhost: render needs IN OUT OPERATOR, and 1 paths came before tapline\n" + usage},
        {"render a.wav b.wav c.wav tapline",
         "fxhost: render needs IN OUT OPERATOR, and 3 paths came before tapline (several inputs need -o DIR)\n" +
             usage},
        // Operators: unknown, misspelt, or a second one without +.
        {"render nosuch in.wav out.wav", "fxhost: word 2: unknown operator 'nosuch' (known: Hall, automaton, "},
        {"render in.wav out.wav tapine", "fxhost: word 4: unknown operator 'tapine' (did you mean 'tapline'?)\n"},
        {"render in.wav out.wav tapline + nosuch + Hall",
         "fxhost: word 6: unknown operator 'nosuch' after + (known: Hall, automaton, "},
        {"render in.wav out.wav tapline Hall",
         "fxhost: word 5: a second operator needs + before it (tapline + Hall)\n"},
        {"render in.wav out.wav roomtone +", "fxhost: word 5: + needs an operator after it\n"},
        {"render + tapline", "fxhost: word 2: + goes between two operators, and no operator comes before it\n"},
        {"render in.wav out.wav tapline extra",
         "fxhost: word 5: 'extra' after the operator tapline is neither an option nor + OPERATOR\n"},
        {"render in.wav tapline out.wav",
         "fxhost: word 4: 'out.wav' after the operator tapline is neither an option nor + OPERATOR\n"},
        {"render in.wav out.wav tapline tapine",
         "fxhost: word 5: 'tapine' after the operator tapline is neither an option nor + OPERATOR (did you mean "
         "'tapline'?)\n"},
        // Settings.
        {"render in.wav out.wav roomtone --set", "fxhost: word 5: --set needs CONTROL=VALUE after it\n"},
        {"render --set 1=5 in.wav out.wav roomtone", "fxhost: word 2: --set before any operator\n"},
        {"render roomtone in.wav out.wav --set feedbak=3",
         "fxhost: word 6: roomtone: unknown control 'feedbak' (did you mean 'feedback'?) (controls: tap level, "
         "feedback, base delay)\n"},
        {"render roomtone in.wav out.wav --set wetness=3",
         "fxhost: word 6: roomtone: unknown control 'wetness' (controls: tap level, feedback, base delay)\n"},
        {"render roomtone in.wav out.wav --set feedback=lots",
         "fxhost: word 6: roomtone: 'lots' is not a value of feedback (a whole step 5..95, or a percentage in %: 5 "
         "%..95 %)\n"},
        {"render roomtone in.wav out.wav --set feedback=2Hz",
         "fxhost: word 6: roomtone: '2Hz' is not a value of feedback "},
        {"render in.wav out.wav tapline + Hall --set mix=3",
         "fxhost: word 8: Hall (stage 2): unknown control 'mix' (controls: room type, intensity)\n"},
        {"render roomtone in.wav out.wav --set feedback=99",
         "fxhost: word 6: roomtone: value 99 for feedback is outside 5..95\n"},
        {"render in.wav out.wav Hall --set room", "fxhost: word 6: --set takes CONTROL=VALUE, not 'room'\n"},
        {"render in.wav out.wav Hall --set 1=cave",
         "fxhost: word 6: Hall: 'cave' is not a choice of room type; choices: 0 Large hall, 1 Medium hall, "},
        // Options.
        {"render in.wav out.wav roomtone --sett 1=5",
         "fxhost: word 5: unknown option '--sett' (did you mean '--set'?); fxhost --help lists the options\n"},
        {"render in.wav out.wav roomtone --Quiet",
         "fxhost: word 5: unknown option '--Quiet' (did you mean '--quiet'?); fxhost --help lists the options\n"},
        {"render roomtone in.wav out.wav --fps 0",
         "fxhost: word 6: --fps takes a whole number from 1 to 1000, not '0'\n"},
        {"render roomtone in.wav out.wav --block 100961",
         "fxhost: word 6: --block takes a whole number from 1 to 100960, not '100961'\n"},
        {"render roomtone in.wav out.wav --jobs",
         "fxhost: word 5: --jobs needs a whole number from 1 to 256 after it\n"},
        {"render roomtone in.wav out.wav --tail 2h",
         "fxhost: word 6: --tail takes auto or a time from 0 to 3600 s, an hour (3, 2.5s, 1500ms), not '2h'\n"},
        {"render roomtone in.wav out.wav --tail 4000",
         "fxhost: word 6: --tail takes auto or a time from 0 to 3600 s, an hour (3, 2.5s, 1500ms), not '4000'\n"},
        {"render roomtone in.wav out.wav --picture-scale cubic",
         "fxhost: word 5: --picture-scale takes log or linear\n"},
        {"render roomtone in.wav out.wav --picture x.jpg",
         "fxhost: word 6: x.jpg: unknown picture format '.jpg' (known: .png .svg .pdf)\n"},
        // A batch's options, and one render's.
        {"render in.wav -o d --format mp9 roomtone", "fxhost: word 6: --format: unknown format 'mp9'\n"},
        {"render in.wav -o d --shard 3/3 roomtone",
         "fxhost: word 6: --shard takes I/N, shard I (from 0) of N, not '3/3'\n"},
        {"render in.wav -o d --shard 1 roomtone",
         "fxhost: word 6: --shard takes I/N, shard I (from 0) of N, not '1'\n"},
        {"render in.wav out.wav roomtone --shard 0/2",
         "fxhost: --shard, --skip-existing and --format are for a batch (-o DIR)\n"},
        {"render in.wav out.wav roomtone --skip-existing",
         "fxhost: --shard, --skip-existing and --format are for a batch (-o DIR)\n"},
        {"render in.wav -o d roomtone --picture p.png", "fxhost: --picture renders one file, not a batch\n"},
        {"render tapline -o d", "fxhost: -o DIR needs at least one input\n"},
        {"render d1/a.wav d2/a.wav -o d tapline",
         "fxhost: d1/a.wav and d2/a.wav would both be rendered into d/a.wav; rename one, or render them into "
         "separate folders\n"},
    };
    // Errors are matched by prefix, so cases that list every known operator or choice need only
    // the start. No refused command may carry notes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Command command = readCommandLine(wordsOf(c.line));
        EXPECT_THAT(command.error, StartsWith(c.error));
        EXPECT_EQ(command.status, c.status);
        EXPECT_TRUE(command.notes.empty());
    }
}

// A setting between two steps is said before a mistake found after the
// chain is read (and left out when quiet, by fxhost).
TEST_F(CommandLine, NotesComeBeforeALaterRefusal) {
    // The mix value rounds to step 60, and that note is recorded while the chain is read. The
    // path-count refusal found afterwards still keeps the note alongside its error.
    const Command command = readCommandLine(wordsOf("render in.wav tapline --set mix=60.4%"));
    EXPECT_THAT(command.error, StartsWith("fxhost: render needs IN OUT OPERATOR, and 1 paths came before tapline\n"));
    EXPECT_EQ(command.notes,
              std::vector<std::string>{"tapline: mix=60.4% is step 60, shown as 60 % (the nearest step)"});
}
