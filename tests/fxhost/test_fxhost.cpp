// fxhost as a user runs it: end-to-end renders and every error a user can
// cause, each a one-line message, a non-zero status and no file left behind.
#include <gmock/gmock.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/harness.h"
#include "tools/fxhost/control_values.h"
#include "tools/fxhost/picture.h"
#include "tools/fxhost/stage_pipe.h"
#include "tools/fxhost/suggestion.h"
#include "tools/render/operator_catalog.h"

#if defined(FX_HAS_PICTURES)
#include <cairo.h>
#endif

namespace fs = std::filesystem;
using namespace host;
using namespace fxtest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::vector<short> interleaved(const std::vector<StereoFrame>& frames) {
    std::vector<short> samples;
    for (const StereoFrame& f : frames) samples.insert(samples.end(), {f.left, f.right});
    return samples;
}

struct Outcome {
    int status;
    std::string out, err;
};

class FxhostTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("fxhost-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // fxhost as a shell command, for pipes.
    static std::string fxhostCommand() {
        return "FXHOST_OPERATOR_DIR='" FX_OPERATOR_DIR "' " + std::string(FX_EMULATOR) + " '" FX_FXHOST "'";
    }

    Outcome run(const std::string& arguments, const std::string& operatorDir = FX_OPERATOR_DIR) const {
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        const std::string command = "FXHOST_OPERATOR_DIR='" + operatorDir + "' " + FX_EMULATOR + " '" FX_FXHOST "' " +
                                    arguments + " >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }

    static std::string slurp(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Files in the test folder other than the captured output.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n != "stdout.txt" && n != "stderr.txt" && n != "in.wav") names.push_back(n);
        }
        return names;
    }

    void writeWav(const std::string& name, uint32_t rate, int channels, const std::vector<short>& samples,
                  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) const {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
        sf_close(f);
    }

    std::vector<StereoFrame> readWav(const std::string& name, SF_INFO& info) const {
        SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::vector<StereoFrame> frames(static_cast<size_t>(info.frames));
        sf_readf_short(f, reinterpret_cast<short*>(frames.data()), info.frames);
        sf_close(f);
        return frames;
    }

    fs::path dir_;
};

} // namespace

TEST_F(FxhostTest, ListsAndDescribesOperators) {
    Outcome list = run("list");
    EXPECT_EQ(list.status, 0);
    EXPECT_THAT(list.out, HasSubstr("roomtone     multi-delay reverb"));
    Outcome info = run("info roomtone");
    EXPECT_EQ(info.status, 0);
    EXPECT_THAT(info.out, HasSubstr("2  Feedback         slider 5..95 %, default 60"));
    Outcome display = run("info testgain", FX_TEST_OPERATOR_DIR);
    EXPECT_THAT(display.out, HasSubstr("slider 1..100, default 10 (shown as \"1.0 Hz\")"));
}

// A control's value as a user writes it: the raw step, a choice's text, or a
// quantity in the value notation, read as the step whose shown text is
// nearest, with a note when none shows it exactly.
TEST(ControlValues, UnitsMapToTheNearestShownStep) {
    struct Case {
        const char* op;
        int slot;
        const char* text;
        int32_t step;        // -1000: refused
        const char* message; // the start of the note, or of the error
    };
    const Case cases[] = {
        {"tapline", 1, "60", 60, ""},
        {"tapline", 1, "60%", 60, ""},
        {"tapline", 1, "60.4%", 60, "mix=60.4% is step 60, shown as 60 % (the nearest step)"},
        {"tapline", 1, "600%%", 60, ""},
        {"tapline", 3, "0.3s", 300, ""},
        {"tapline", 3, "300ms", 300, ""},
        {"tapline", 3, "5pf", 200, ""}, // five video frames at 25 a second
        {"pulsar", 3, "2Hz", 20, ""},
        {"pulsar", 3, "2.25 hz", 22, "speed=2.25 hz is step 22, shown as 2.2 Hz"},
        {"resonator", 3, "2500Hz", 50, ""},
        {"resonator", 3, "A-2", 21, "cutoff=A-2 is step 21, shown as 441 Hz"},
        {"threeway", 1, "-6dB", -6, ""},
        {"threeway", 1, "50%", -6, ""}, // six decibels a doubling, exactly
        {"threeway", 1, "40%", -8, "low=40% is step -8, shown as -8 dB"},
        {"squeezer", 1, "-60%", -60, ""},
        {"Hall", 1, "medium hall", 1, ""},
        {"Hall", 1, "MediumHall", 1, ""},
        {"tapline", 1, "150%", -1000, "150% for mix is outside 0 %..100 %"},
        {"tapline", 1, "2Hz", -1000,
         "'2Hz' is not a value of mix (a whole step 0..100, or a percentage in %: 0 %..100 %)"},
        {"tapline", 1, "60.5", -1000, "'60.5' is not a value of mix"},
        {"tapline", 3, "0.3", -1000, "'0.3' is not a value of delay"},
        {"tapline", 3, "0:01 s:ms", -1000, "0:01 s:ms for delay is outside 50 ms..1000 ms"},
        {"tapline", 3, "30ms", -1000, "30ms for delay is outside 50 ms..1000 ms"},
        {"tapline", 3, "ms", -1000, "'ms' is not a value of delay"},
        {"pulsar", 3, "0.05Hz", -1000, "0.05Hz for speed is outside 0.1 Hz..10.0 Hz"},
        {"reflector", 4, "3x", -1000, "'3x' is not a value of echoes (a whole step 1..10)"},
        {"tapline", 1, "101", -1000, "value 101 for mix is outside 0..100"},
        {"Hall", 1, "medum hal", -1000,
         "'medum hal' is not a choice of room type (did you mean 'Medium hall'?); choices: 0 Large hall, 1 Medium "
         "hall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.text);
        auto module = loadOperator(c.op);
        const host::Control& control = module->controls().at(static_cast<size_t>(c.slot - 1));
        const fxtools::ControlValue value =
            fxtools::readControlValue(*module, control, c.text, fxtools::controlLabel(control));
        if (c.step == -1000) {
            EXPECT_FALSE(value.step);
            EXPECT_THAT(value.error, StartsWith(c.message));
        } else {
            EXPECT_EQ(value.step, c.step) << value.error;
            EXPECT_THAT(value.note, StartsWith(c.message));
            EXPECT_EQ(value.note.empty(), *c.message == 0);
        }
    }
    // A wrong choice lists every choice.
    auto hall = loadOperator("Hall");
    const auto wrong = fxtools::readControlValue(*hall, hall->controls()[0], "cave", "room type");
    for (const auto& choice : hall->controls()[0].choices) EXPECT_THAT(wrong.error, HasSubstr(choice));
}

TEST(Suggestions, NearWordsAreSuggested) {
    const std::vector<std::string> operators = {"Hall", "tapline", "automaton", "turntable", "tempowarp", "unison"};
    const std::pair<const char*, const char*> cases[] = {
        {"tapine", "tapline"},
        {"hall", "Hall"},
        {"HALL", "Hall"},
        {"taplien", "tapline"},
        {"automatn", "automaton"},
        {"tap", "tapline"},
        {"t", ""},
        {"nosuch", ""},
        {"speech.wav", ""},
        {"unisn", "unison"},
        {"tempo", "tempowarp"},
        {"turntabel", "turntable"},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(fxtools::closestWord(typed, operators), expected) << typed;
    EXPECT_EQ(fxtools::editDistance("Base delay", "basedelay"), 0u);
    EXPECT_EQ(fxtools::editDistance("ab", "ba"), 1u);
}

TEST_F(FxhostTest, ReadmeOperatorTableIsTheDeclarations) {
    const std::string readme = slurp(FX_README);
    const std::string begin = "-->\n", end = "<!-- /operators -->";
    const auto start = readme.find(begin, readme.find("<!-- operators:"));
    ASSERT_NE(start, std::string::npos);
    const std::string table = readme.substr(start + begin.size(), readme.find(end) - start - begin.size());
    Outcome r = run("list --markdown");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(table, r.out) << "README.md's operator table: paste the output of fxhost list --markdown";
}

#if defined(FX_DOCS_DIR)
// The manual page and the bash completion are written from the declarations
// and the modules: every operator and control in the page, which roff reads
// without a warning; completions as a shell offers them.
TEST_F(FxhostTest, ManualAndCompletionComeFromTheDeclarations) {
    const std::string manual = slurp(FX_DOCS_DIR "/man/man1/fxhost.1");
    for (const OperatorDeclaration* d : declaredOperators()) {
        EXPECT_THAT(manual, HasSubstr(".SS " + std::string(d->name) + "\n"));
        auto module = loadOperator(d->name);
        for (const auto& c : module->controls())
            EXPECT_THAT(manual, HasSubstr(".B " + std::to_string(c.slot) + " " + fxtools::controlLabel(c) + "\n"))
                << d->name;
    }
    EXPECT_THAT(manual, HasSubstr("or a time in ms, s"));
    if (std::system("command -v groff >/dev/null") == 0) {
        const std::string command =
            "groff -man -Tutf8 -ww -z " FX_DOCS_DIR "/man/man1/fxhost.1 2>'" + path("roff.txt") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(slurp(path("roff.txt")), "");
    }
    if (!fs::exists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "bash-completion is not installed";
    // A line as typed; bash splits its words at blanks and at '='.
    const std::pair<std::string, std::string> cases[] = {
        {"fxhost re", "render"},
        {"fxhost info tap", "tapline"},
        {"fxhost render in.wav out.wav tapline --set ", "mix= feedback= delay="},
        {"fxhost render tapline in.wav out.wav --set f", "feedback="},
        {"fxhost render in.wav out.wav Hall --set roomtype=c", "chamber canyon"},
        {"fxhost render in.wav out.wav Hall + wob", "wobbler"},
        {"fxhost render in.wav out.wav Hall --picture-s", "--picture-scale"},
        {"fxhost render in.wav out.wav Hall --picture-scale l", "log linear"},
    };
    std::ofstream script(path("complete.sh"));
    script << "source /usr/share/bash-completion/bash_completion\nsource " FX_DOCS_DIR
              "/bash-completion/completions/fxhost\n"
              "complete_line() {\n"
              "  COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}\n"
              "  read -ra COMP_WORDS <<<\"${COMP_LINE//=/ = }\"\n"
              "  [[ $COMP_LINE == *\" \" || $COMP_LINE == *= ]] && COMP_WORDS+=(\"\")\n"
              "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _fxhost; echo \"${COMPREPLY[*]}\"\n"
              "}\n";
    for (const auto& [line, expected] : cases) script << "complete_line '" << line << "'\n";
    script.close();
    ASSERT_EQ(std::system(("bash '" + path("complete.sh") + "' >'" + path("replies.txt") + "'").c_str()), 0);
    std::istringstream replies(slurp(path("replies.txt")));
    for (const auto& [line, expected] : cases) {
        std::string reply;
        std::getline(replies, reply);
        EXPECT_EQ(reply, expected) << line;
    }
}
#endif

TEST_F(FxhostTest, RenderMatchesTheOperatorRunDirectly) {
    // A mono file feeds both channels; the output has the input's length.
    auto source = noiseClip(22050, 30000, 7);
    std::vector<short> mono;
    for (const auto& f : source.frames()) mono.push_back(f.left);
    writeWav("in.wav", 22050, 1, mono);
    Outcome r = run("render roomtone '" + path("in.wav") + "' '" + path("out.wav") + "' --set feedback=80 --set 3=120");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "fxhost: roomtone: 470 samples (0.78 %) at full scale; lower the input level\n");

    auto module = loadOperator("roomtone");
    module->setControl(2, 80);
    module->setControl(3, 120);
    auto expectedSource = monoClip(22050, leftOf(source.frames()));
    RunResult direct = runClip(*module, expectedSource);
    SF_INFO info{};
    auto written = readWav("out.wav", info);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(written, direct.output);
    EXPECT_EQ(written.size(), 30000u);
}

TEST_F(FxhostTest, WritesTheTrueLengthOfStreamingOperators) {
    // 1000 samples at 44100 Hz; blocks of 4096 frames would pad every output.
    std::vector<short> stereo(2 * 1000);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<short>(1000 + i % 500);
    writeWav("in.wav", 44100, 2, stereo);
    struct Case {
        std::string arguments;
        sf_count_t frames;
    };
    const Case cases[] = {
        {"unison", 1334}, // ⌈1000 / 0.75⌉
        {"unison --set rate=200", 500},
        {"turntable", 424}, // ⌈1000 / 2.3636…⌉
        {"turntable --set 1=1", 577},
        {"transposer", 1000},            // as long as the input
        {"wobbler --set 2=square", 910}, // the first half cycle plays at 1.1
        {"roomtone", 1000},
        // The announced length: 1014 clip samples × 0.75 are 17.2 frames of
        // 44.1 samples at 1000 fps, made even: 18 frames, 793 samples.
        {"durationfit --fps 1000", 793},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto space = c.arguments.find(' ');
        const std::string op = c.arguments.substr(0, space);
        const std::string options = space == std::string::npos ? "" : c.arguments.substr(space);
        Outcome r = run("render " + op + " '" + path("in.wav") + "' '" + path("out.wav") + "'" + options);
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        readWav("out.wav", info);
        EXPECT_EQ(info.frames, c.frames);
    }
}

TEST_F(FxhostTest, NamesAndValuesAsAPersonWritesThem) {
    writeWav("in.wav", 8000, 2, interleaved(noiseClip(8000, 4000, 9).frames()));
    const std::string in = "'" + path("in.wav") + "'";
    ASSERT_EQ(run("render " + in + " '" + path("raw.wav") + "' Hall --set 2=60 + pulsar --set 3=22").status, 0);
    // Any letter case for an operator; values in units, a note for one between two steps.
    Outcome r =
        run("render " + in + " '" + path("units.wav") + "' hall --set intensity=60% + PULSAR --set speed=2.25Hz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("fxhost: pulsar (stage 2): speed=2.25Hz is step 22, shown as 2.2 Hz (the nearest "
                                  "step)\n"));
    EXPECT_TRUE(slurp(path("units.wav")) == slurp(path("raw.wav")));
    // -q: errors only; -v: settings and levels, peak and RMS both in dBFS.
    EXPECT_EQ(run("-q render " + in + " '" + path("q.wav") + "' pulsar --set speed=2.25Hz").err, "");
    Outcome verbose = run("render " + in + " '" + path("v.wav") + "' tapline --set delay=0.3s -v");
    EXPECT_THAT(verbose.err,
                HasSubstr("fxhost: stage 1, tapline: mix 50 (50 %), feedback 70 (70 %), delay 300 (300 ms)"));
    EXPECT_THAT(verbose.err, ::testing::ContainsRegex("tapline output: +peak +-?[0-9.]+ dBFS \\( *[0-9]+\\), RMS"));
    // More than 16 bits in: said in one line.
    writeWav("deep.wav", 8000, 2, std::vector<short>(2000, 100), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_THAT(run("render '" + path("deep.wav") + "' '" + path("d.wav") + "' tapline").err,
                HasSubstr("24-bit samples are rendered at 16 bits"));
    EXPECT_THAT(run("--version").out, ::testing::MatchesRegex("fxhost [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST_F(FxhostTest, TailsLetReverbsRingOut) {
    // Half a second of noise at 8 kHz through a small room and an echo.
    writeWav("in.wav", 8000, 2, interleaved(noiseClip(8000, 4000, 4).frames()));
    const std::string in = "'" + path("in.wav") + "'", chain = " Hall --set 'room type=small room' + tapline";
    SF_INFO info{};
    ASSERT_EQ(run("render " + in + " '" + path("two.wav") + "'" + chain + " --tail 2").status, 0);
    EXPECT_EQ(readWav("two.wav", info).size(), 4000u + 16000u);
    ASSERT_EQ(run("render " + in + " '" + path("ms.wav") + "'" + chain + " --tail 1500ms").status, 0);
    EXPECT_EQ(readWav("ms.wav", info).size(), 4000u + 12000u);
    // auto: the render with the whole 30 s of silence, cut after its last sound.
    ASSERT_EQ(run("render " + in + " '" + path("long.wav") + "'" + chain + " --tail 30").status, 0);
    Outcome r = run("render " + in + " '" + path("auto.wav") + "'" + chain + " --tail auto --stats");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto whole = readWav("long.wav", info), cut = readWav("auto.wav", info);
    ASSERT_GT(cut.size(), 4000u);
    ASSERT_LT(cut.size(), whole.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
    auto quiet = [](const StereoFrame& f) { return std::abs(f.left) <= 1 && std::abs(f.right) <= 1; };
    EXPECT_FALSE(quiet(cut.back()));
    EXPECT_TRUE(std::all_of(whole.begin() + static_cast<ptrdiff_t>(cut.size()), whole.end(), quiet));
    char length[32];
    std::snprintf(length, sizeof length, "(%.3f s)", cut.size() / 8000.0);
    EXPECT_THAT(r.err, HasSubstr(length)); // --stats gives what the file keeps
    // A chain that keeps the length never ends before the input's end.
    writeWav("silent.wav", 8000, 2, std::vector<short>(2 * 4000, 0));
    ASSERT_EQ(run("render '" + path("silent.wav") + "' '" + path("s.wav") + "' tapline --tail auto").status, 0);
    EXPECT_EQ(readWav("s.wav", info).size(), 4000u);
}

TEST_F(FxhostTest, BlockSizeNeverChangesARender) {
    // Output blocks decide only how the operator hands its output over: an
    // operator that announces its length ends in silence up to it.
    const std::vector<std::pair<uint32_t, size_t>> clips = {{22050, 6615}, {44100, 57330}};
    for (const auto& [rate, frames] : clips) {
        auto clip = noiseClip(rate, frames, 11);
        writeWav("in.wav", rate, 2, interleaved(clip.frames()));
        for (const char* op : {"durationfit", "tempowarp", "transposer", "quaver", "unison", "wobbler", "turntable"}) {
            SCOPED_TRACE(std::string(op) + " at " + std::to_string(rate));
            std::string first;
            for (const char* block : {"4096", "1000", "7", "1"}) {
                Outcome r = run(std::string("render ") + op + " '" + path("in.wav") + "' '" + path("out.wav") +
                                "' --block " + block);
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string bytes = slurp(path("out.wav"));
                if (first.empty()) first = bytes;
                EXPECT_TRUE(bytes == first) << "--block " << block << " differs from --block 4096";
            }
        }
    }
}

TEST_F(FxhostTest, ReadsOtherFormatsAndChoicesByText) {
    std::vector<short> stereo(2 * 5000);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<short>((i * 37) % 2000 - 1000);
    writeWav("in.flac", 8000, 2, stereo, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    Outcome r = run("render testgain '" + path("in.flac") + "' '" + path("out.wav") + "' --set mix=200 --block 7",
                    FX_TEST_OPERATOR_DIR);
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    auto written = readWav("out.wav", info);
    ASSERT_EQ(written.size(), 5000u);
    EXPECT_EQ(written[1].left, stereo[2] * 2);
    EXPECT_EQ(written[1].right, stereo[3] * 2);
}

TEST_F(FxhostTest, AnyFileAndAnyOutputPath) {
    // Float data reads at full scale: ±0.5 is ±16384, beyond ±1 saturates.
    {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 4;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path("float.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        const float frames[] = {0.5f, -0.5f, 0, 0, 2.0f, -2.0f, 0, 0};
        sf_writef_float(f, frames, 2);
        sf_close(f);
    }
    Outcome r = run("render testgain '" + path("float.wav") + "' '" + path("out.wav") + "'", FX_TEST_OPERATOR_DIR);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("4 channels; only the first two are used"));
    SF_INFO info{};
    EXPECT_THAT(readWav("out.wav", info),
                ::testing::ElementsAre(StereoFrame{16384, -16384}, StereoFrame{32767, -32768}));

    // OUT naming the input is refused before any work; the input stays.
    const std::string input = slurp(path("out.wav"));
    Outcome same = run("render roomtone '" + path("out.wav") + "' '" + path("out.wav") + "'");
    EXPECT_NE(same.status, 0);
    EXPECT_THAT(same.err, HasSubstr("is the input file"));
    EXPECT_TRUE(slurp(path("out.wav")) == input);

    // An OUT that is not a regular file is written directly, never replaced.
    Outcome device = run("render roomtone '" + path("out.wav") + "' /dev/null");
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A signal during a render leaves no temporary file behind.
    writeWav("long.wav", 44100, 2, std::vector<short>(2 * 44100 * 60, 1000));
    run("render Hall '" + path("long.wav") + "' '" + path("hall.wav") + "' & sleep 0.5; kill -TERM $!; wait");
    for (const auto& name : files()) EXPECT_THAT(name, ::testing::Not(HasSubstr("partial"))) << name;
}

TEST_F(FxhostTest, ChainsEqualRendersThroughFiles) {
    writeWav("in.wav", 22050, 2, interleaved(noiseClip(22050, 30000, 3).frames()));
    const std::string in = "'" + path("in.wav") + "'";
    struct Chain {
        std::vector<std::string> steps; // operator and its options, one per stage
    };
    const Chain chains[] = {
        {{"tapline --set mix=60", "Hall --set 'room type=canyon'", "durationfit"}},
        {{"unison --set rate=130", "roomtone"}},
    };
    for (const Chain& chain : chains) {
        std::string joined, previous = in;
        for (size_t k = 0; k < chain.steps.size(); ++k) {
            joined += (k == 0 ? "" : " + ") + chain.steps[k];
            const std::string next = "'" + path("step" + std::to_string(k) + ".wav") + "'";
            const auto space = chain.steps[k].find(' ');
            const std::string op = chain.steps[k].substr(0, space);
            const std::string options = space == std::string::npos ? "" : chain.steps[k].substr(space);
            Outcome step = run("render " + op + " " + previous + " " + next + options);
            ASSERT_EQ(step.status, 0) << step.err;
            previous = next;
        }
        SCOPED_TRACE(joined);
        Outcome r = run("render " + in + " '" + path("chain.wav") + "' " + joined);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(slurp(path("chain.wav")) == slurp(path("step" + std::to_string(chain.steps.size() - 1) + ".wav")));
    }
    for (const auto& name : files()) EXPECT_THAT(name, ::testing::Not(HasSubstr("partial")));
}

TEST_F(FxhostTest, EveryChainEqualsItsStagesRenderedThroughFiles) {
    // Each stage runs with its own values and from a fresh generator: every
    // operator with other settings, then again with its defaults, then the
    // next operator, gives what the three stages give one process after
    // another.
    writeWav("in.wav", 22050, 2, interleaved(noiseClip(22050, 11025, 8).frames()));
    const auto& operators = declaredOperators();
    // Settings other than the defaults: three quarters of the way to the far end of each range.
    auto otherSettings = [](const std::string& name) {
        std::string settings;
        const auto module = loadOperator(name);
        for (const auto& c : module->controls()) {
            const int32_t far = c.defaultValue == c.maximum ? c.minimum : c.maximum;
            settings += " --set " + std::to_string(c.slot) + "=" +
                        std::to_string(c.defaultValue + (far - c.defaultValue) * 3 / 4);
        }
        return settings;
    };
    for (size_t k = 0; k < operators.size(); ++k) {
        const std::string name = operators[k]->name;
        const std::vector<std::string> stages = {name + otherSettings(name), name,
                                                 operators[(k + 1) % operators.size()]->name};
        SCOPED_TRACE(stages[0] + " + " + stages[1] + " + " + stages[2]);
        std::string input = path("in.wav");
        for (size_t s = 0; s < stages.size(); ++s) {
            const std::string output = path("stage" + std::to_string(s) + ".wav");
            Outcome stage = run("render '" + input + "' '" + output + "' " + stages[s]);
            ASSERT_EQ(stage.status, 0) << stage.err;
            input = output;
        }
        Outcome chain = run("render '" + path("in.wav") + "' '" + path("chain.wav") + "' " + stages[0] + " + " +
                            stages[1] + " + " + stages[2]);
        ASSERT_EQ(chain.status, 0) << chain.err;
        EXPECT_TRUE(slurp(path("chain.wav")) == slurp(input));
    }
}

TEST_F(FxhostTest, FormatsFromTheNameAndPipes) {
    writeWav("in.wav", 8000, 2, interleaved(noiseClip(8000, 5000, 5).frames()));
    const std::string in = "'" + path("in.wav") + "'";
    ASSERT_EQ(run("render " + in + " '" + path("out.wav") + "' roomtone").status, 0);
    SF_INFO wavInfo{}, info{};
    const auto wav = readWav("out.wav", wavInfo);
    for (const char* name : {"out.flac", "out.aiff", "out.caf", "out.w64"}) {
        SCOPED_TRACE(name);
        Outcome r = run("render " + in + " '" + path(name) + "' roomtone");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readWav(name, info), wav); // lossless: the same samples
    }
    Outcome ogg = run("render " + in + " '" + path("out.ogg") + "' roomtone");
    ASSERT_EQ(ogg.status, 0) << ogg.err;
    EXPECT_EQ(readWav("out.ogg", info).size(), wav.size());
    // In a pipe, SoX on both sides.
    if (std::system("command -v sox >/dev/null") == 0) {
        const std::string command = "sox " + in + " -t wav - | FXHOST_OPERATOR_DIR='" FX_OPERATOR_DIR "' " +
                                    FX_EMULATOR + " '" FX_FXHOST "' render - - roomtone | sox -t wav - '" +
                                    path("piped.wav") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(readWav("piped.wav", info), wav);
    }
}

TEST_F(FxhostTest, ReportsFullScaleAndRefusesAnEmptyOutput) {
    writeWav("loud.wav", 44100, 2, std::vector<short>(2 * 44100, 30000));
    Outcome loud = run("render '" + path("loud.wav") + "' '" + path("hall.wav") + "' Hall --stats");
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_THAT(
        loud.err,
        ::testing::MatchesRegex(
            "(.|\n)*fxhost: Hall: [0-9 ]+ samples \\([0-9.]+ %\\) at full scale; lower the input level\n(.|\n)*"));
    EXPECT_THAT(loud.err, HasSubstr("input:"));
    EXPECT_THAT(loud.err, HasSubstr("Hall output:"));
    // tempowarp shortening a 1.6 s clip by 40 video frames leaves nothing.
    writeWav("short.wav", 44100, 2, std::vector<short>(2 * 70560, 1000));
    Outcome empty = run("render '" + path("short.wav") + "' '" + path("empty.wav") + "' tempowarp --set 1=-40");
    EXPECT_NE(empty.status, 0);
    EXPECT_THAT(empty.err, HasSubstr("tempowarp: the output would hold no sample"));
    EXPECT_FALSE(fs::exists(path("empty.wav")));
    // One video frame of durationfit at 25 fps announces 0.75 frames, truncated to none.
    writeWav("frame.wav", 44100, 2, std::vector<short>(2 * 1000, 1000));
    Outcome none = run("render durationfit '" + path("frame.wav") + "' '" + path("none.wav") + "'");
    EXPECT_THAT(none.err, HasSubstr("durationfit: the output would hold no sample (it announces 0 video frames"));
    EXPECT_FALSE(fs::exists(path("none.wav")));
}

// The level sums a render reports, four frames at a time, against their
// sample-by-sample definition: extremes at both ends of the range (−32768²
// twice overflows a signed 32-bit sum), every length's tail, and blocks
// long enough to empty the 16-bit full-scale counters more than once.
#if defined(FX_HAS_PICTURES)
TEST_F(FxhostTest, PictureShowsTheTonesLine) {
    writeWav("sine.wav", 44100, 2, interleaved(clip(44100, sine(88200, 440, 12000), sine(88200, 440, 12000)).frames()));
    using L = fxtools::PictureLayout;
    for (const auto scale : {fxtools::FrequencyScale::logarithmic, fxtools::FrequencyScale::linear}) {
        const bool linear = scale == fxtools::FrequencyScale::linear;
        SCOPED_TRACE(linear ? "linear" : "logarithmic");
        // unison at 200 % halves the length: the output fills half the time axis.
        Outcome r =
            run("render '" + path("sine.wav") + "' '" + path("phone.wav") + "' handset + unison --set rate=200 " +
                "--picture '" + path("phone.png") + "'" + (linear ? " --picture-scale linear" : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        cairo_surface_t* png = cairo_image_surface_create_from_png(path("phone.png").c_str());
        ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(png), L::width);
        auto pixel = [&](int x, int y) {
            const unsigned char* data = cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png);
            return reinterpret_cast<const uint32_t*>(data)[x] & 0xFFFFFF;
        };
        // The brightness of the output spectrogram's row at a frequency, over
        // its first `share` of the time axis.
        auto rowBrightness = [&](double hertz, double share = 0.45) {
            const int y = L::spectrumTop + L::spectrumHeight - 1 - L::rowOf(hertz, 44100, scale);
            double sum = 0;
            for (int x = L::plotLeft[1] + 5; x < L::plotLeft[1] + static_cast<int>(share * L::plotWidth); ++x)
                sum += ((pixel(x, y) >> 16) & 0xFF) + ((pixel(x, y) >> 8) & 0xFF) + (pixel(x, y) & 0xFF);
            return sum;
        };
        // Twice the rate: the tone at 880 Hz; the telephone band doubled ends below 7 kHz.
        EXPECT_GT(rowBrightness(880), 3 * rowBrightness(10000));
        EXPECT_GT(rowBrightness(880), 3 * rowBrightness(100));
        // Past the output's end, on the input's time axis: nothing drawn.
        EXPECT_EQ(pixel(L::plotLeft[1] + L::plotWidth * 3 / 4, L::spectrumTop + 10), 0xF2F2F2u);
        EXPECT_NE(pixel(L::plotLeft[0] + L::plotWidth * 3 / 4, L::spectrumTop + 10), 0xF2F2F2u);
        cairo_surface_destroy(png);
    }
    // Other formats by the name: SVG and PDF; any other name is refused before any work.
    for (const char* name : {"sheet.svg", "sheet.pdf"}) {
        Outcome r =
            run("render '" + path("sine.wav") + "' '" + path("o.wav") + "' handset --picture '" + path(name) + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(slurp(path(name)).substr(0, 64), HasSubstr(name[6] == 's' ? "<svg" : "%PDF")) << name;
    }
}
#endif

TEST_F(FxhostTest, BatchesRenderEveryFileAndReportFailures) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) writeWav(name, 8000, 2, std::vector<short>(2000, 500));
    {
        std::ofstream junk(path("broken.wav"));
        junk << "RIFF not really";
    }
    Outcome r = run("render '" + path("a.wav") + "' '" + path("broken.wav") + "' '" + path("b.wav") + "' '" +
                    path("c.wav") + "' -o '" + path("out") + "' --jobs 2 tapline --set mix=60");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(path("broken.wav") + " failed: fxhost: cannot read"));
    EXPECT_THAT(r.err, HasSubstr("3 of 4 files rendered"));
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        EXPECT_TRUE(fs::exists(path(std::string("out/") + name))) << name;
    EXPECT_FALSE(fs::exists(path("out/broken.wav")));
}

// A batch split over N processes, as a cluster's scheduler would start them
// (all at once, one shard each, into one folder): every input is rendered by
// exactly one of them, to the bytes of the unsplit batch; run again with
// --skip-existing, they render only what is missing and rewrite nothing.
TEST_F(FxhostTest, BatchesSplitIntoShardsAndSkipFinishedFiles) {
    std::string inputs;
    for (int k = 0; k < 6; ++k) {
        const std::string name = "take" + std::to_string(k) + ".wav";
        writeWav(name, 8000, 2, interleaved(noiseClip(8000, 800, static_cast<uint32_t>(k + 1)).frames()));
        inputs += " '" + path(name) + "'";
    }
    const std::string chain = " tapline --set mix=60% --format flac";
    ASSERT_EQ(run("render" + inputs + " -o '" + path("whole") + "' --jobs 2" + chain).status, 0);
    const int shards = 3;
    auto runShards = [&](const std::string& extra) {
        std::string command = "for k in $(seq 0 " + std::to_string(shards - 1) + "); do FXHOST_OPERATOR_DIR='" +
                              FX_OPERATOR_DIR + "' " + FX_EMULATOR + " '" FX_FXHOST "' render" + inputs + " -o '" +
                              path("split") + "' --shard $k/" + std::to_string(shards) + extra + chain + " 2>'" +
                              path("shard") + "'$k.txt & done; wait";
        EXPECT_EQ(std::system(command.c_str()), 0);
        size_t rendered = 0;
        for (int k = 0; k < shards; ++k) {
            const std::string log = slurp(path("shard" + std::to_string(k) + ".txt"));
            if (const auto at = log.find(" files rendered into "); at != std::string::npos)
                rendered += std::stoul(log.substr(log.rfind(" of ", at) + 4));
        }
        return rendered;
    };
    EXPECT_EQ(runShards(""), 6u); // each input once
    for (int k = 0; k < 6; ++k) {
        const std::string name = "take" + std::to_string(k) + ".flac";
        EXPECT_TRUE(slurp(path("split/" + name)) == slurp(path("whole/" + name))) << name;
    }
    // A lost output is rendered again; the finished ones are left alone.
    fs::remove(path("split/take5.flac"));
    const auto before = fs::last_write_time(path("split/take0.flac"));
    EXPECT_EQ(runShards(" --skip-existing"), 1u);
    EXPECT_TRUE(slurp(path("split/take5.flac")) == slurp(path("whole/take5.flac")));
    EXPECT_EQ(fs::last_write_time(path("split/take0.flac")), before);
    EXPECT_EQ(runShards(" --skip-existing"), 0u);
    // --stats in a batch: each file's levels.
    Outcome stats =
        run("render '" + path("take1.wav") + "' '" + path("take2.wav") + "' -o '" + path("s") + "' tapline --stats");
    EXPECT_THAT(stats.err, HasSubstr(path("take1.wav") + ": tapline output: "));
    EXPECT_THAT(stats.err, HasSubstr(path("take2.wav") + ": input: "));
}

TEST_F(FxhostTest, UserErrorsAreOneLineAndLeaveNoFile) {
    writeWav("in.wav", 8000, 2, std::vector<short>(2000, 100));
    writeWav("empty.wav", 8000, 2, {});
    writeWav("fast.wav", 96000, 2, std::vector<short>(2000, 100));
    {
        std::ofstream junk(path("junk.wav"));
        junk << "RIFF not really a wave file";
    }
    {
        // A WAV whose header promises more data than the file holds.
        writeWav("long.wav", 8000, 2, std::vector<short>(200000, 100));
        fs::resize_file(path("long.wav"), 50000);
    }
    const std::string in = "'" + path("in.wav") + "'", out = "'" + path("out.wav") + "'";
    struct Case {
        std::string arguments;
        std::string message;
        std::string operatorDir = FX_OPERATOR_DIR;
    };
    const Case cases[] = {
        // The command line's mistakes as fxhost shows them (each kind of
        // mistake: test_command_line.cpp).
        {"rendr " + in, "fxhost: word 1: 'rendr' is not a command (did you mean 'render'?)"},
        {"render " + in + " " + out + " tapline + Hall --set mix=3",
         "fxhost: word 8: Hall (stage 2): unknown control 'mix'"},
        {"render " + in + " " + out + " roomtone --shard 0/2",
         "fxhost: --shard, --skip-existing and --format are for a batch (-o DIR)"},
        {"render roomtone '" + path("missing.wav") + "' " + out, "fxhost: cannot read " + path("missing.wav")},
        {"render roomtone '" + path("junk.wav") + "' " + out, "fxhost: cannot read " + path("junk.wav")},
        {"render roomtone '" + path("long.wav") + "' " + out,
         "fxhost: cannot read " + path("long.wav") + ": truncated"},
        {"render roomtone '" + path("fast.wav") + "' " + out, "fxhost: " + path("fast.wav") + ": sample rate 96000 Hz"},
        {"render roomtone '" + path("empty.wav") + "' " + out, "fxhost: " + path("empty.wav") + ": no samples"},
        {"render roomtone " + in + " '" + path("no/such/dir/out.wav") + "'", "fxhost: cannot write"},
        {"render " + in + " '" + path("out.mp9") + "' roomtone",
         "fxhost: " + path("out.mp9") + ": unknown output format '.mp9'"},
        {"render testgain " + in + " " + out + " --set 2=-1", "fxhost: testgain failed to prepare",
         FX_TEST_OPERATOR_DIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome r = run(c.arguments, c.operatorDir);
        EXPECT_NE(r.status, 0);
        EXPECT_THAT(r.err, StartsWith(c.message));
        EXPECT_THAT(files(), ::testing::UnorderedElementsAre("empty.wav", "fast.wav", "junk.wav", "long.wav"));
    }
    // The operator's log records only with -v.
    Outcome failed = run("render testgain " + in + " " + out + " --set 2=-1", FX_TEST_OPERATOR_DIR);
    EXPECT_EQ(failed.err, "fxhost: testgain failed to prepare\n");
    failed = run("-v render testgain " + in + " " + out + " --set 2=-1", FX_TEST_OPERATOR_DIR);
    EXPECT_THAT(failed.err, HasSubstr("log record: level 3, line 306, src\\testgain"));
}

namespace {

// Overwrites the little-endian 32-bit field at `at`.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

TEST_F(FxhostTest, InputsOfUnknownLengthAreReadToTheEnd) {
    // Streams written without their length: a WAV whose sizes are
    // 0xFFFFFFFF (FFmpeg on a pipe) or 0, a FLAC whose total is 0. Each,
    // from a file and from a pipe, renders as the plain file does.
    writeWav("in.wav", 22050, 2, interleaved(noiseClip(22050, 9000, 9).frames()));
    writeWav("in.flac", 22050, 2, interleaved(noiseClip(22050, 9000, 9).frames()), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(run("render tapline '" + path("in.wav") + "' '" + path("expected.wav") + "'").status, 0);
    const std::string expected = slurp(path("expected.wav"));
    const std::string wav = slurp(path("in.wav")), flac = slurp(path("in.flac"));
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    for (const uint32_t size : {0xFFFFFFFFu, 0u}) {
        std::string bytes = wav;
        put32(bytes, 4, size);
        put32(bytes, data + 4, size);
        cases.push_back({size == 0 ? "zero-sized.wav" : "streamed.wav", bytes});
    }
    // STREAMINFO's 36-bit total of samples: the low 4 bits of its 14th byte
    // and the 4 bytes after it (the block starts after "fLaC" and a 4-byte header).
    std::string open = flac;
    ASSERT_EQ(open.substr(0, 4), "fLaC");
    open[8 + 13] = static_cast<char>(open[8 + 13] & 0xF0);
    for (size_t i = 8 + 14; i < 8 + 18; ++i) open[i] = 0;
    cases.push_back({"open.flac", open});
#if !defined(FX_HAS_MEDIA)
    cases.resize(1); // without FFmpeg's libraries, only what libsndfile reads to the end
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        Outcome file = run("render tapline '" + path(c.name) + "' '" + path("out.wav") + "'");
        ASSERT_EQ(file.status, 0) << file.err;
        EXPECT_TRUE(slurp(path("out.wav")) == expected);
        Outcome piped = run("render tapline - '" + path("out.wav") + "' <'" + path(c.name) + "'");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(slurp(path("out.wav")) == expected);
        const std::string command =
            "cat '" + path(c.name) + "' | " + fxhostCommand() + " render tapline - - >'" + path("out.wav") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        SF_INFO info{};
        EXPECT_EQ(readWav("out.wav", info), readWav("expected.wav", info));
    }
}

#if defined(FX_HAS_MEDIA)
TEST_F(FxhostTest, VideoKeepsItsPicturesAndTakesTheRenderedSound) {
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg program to make a clip";
    // One second of pictures at 29.97 frames per second and a sound track.
    writeWav("sound.wav", 48000, 2, interleaved(noiseClip(48000, 48000, 4).frames()));
    auto ffmpeg = [&](const std::string& arguments) {
        return std::system(("ffmpeg -nostdin -v error -y " + arguments + " 2>'" + path("ffmpeg.txt") + "'").c_str());
    };
    const std::string make =
        "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -i '" + path("sound.wav") + "' -t 1 -shortest -c:v mpeg4 ";
    ASSERT_EQ(ffmpeg(make + "-c:a pcm_s16le '" + path("clip.mov") + "'"), 0) << slurp(path("ffmpeg.txt"));
    auto videoHash = [&](const std::string& name) {
        ffmpeg("-i '" + path(name) + "' -map 0:v -c copy -f streamhash '" + path(name + ".hash") + "'");
        return slurp(path(name + ".hash"));
    };

    // PCM where the container holds it: the sound is fxhost's render, at the
    // video's rate made whole; the pictures are the input's, packet for packet.
    Outcome mov = run("render '" + path("clip.mov") + "' '" + path("out.mov") + "' tapline");
    ASSERT_EQ(mov.status, 0) << mov.err;
    EXPECT_THAT(mov.err, HasSubstr("video at 29.97 frames per second; the operators see 30"));
    EXPECT_THAT(mov.err, HasSubstr("out.mov: the input's video copied, the sound as 16-bit PCM"));
    EXPECT_FALSE(videoHash("clip.mov").empty());
    EXPECT_EQ(videoHash("out.mov"), videoHash("clip.mov"));
    ASSERT_EQ(ffmpeg("-i '" + path("out.mov") + "' '" + path("out-sound.wav") + "'"), 0);
    ASSERT_EQ(run("render '" + path("sound.wav") + "' '" + path("expected.wav") + "' tapline --fps 30").status, 0);
    SF_INFO info{};
    EXPECT_EQ(readWav("out-sound.wav", info), readWav("expected.wav", info));

    // Otherwise the container's own codec, said; a video it cannot hold is
    // refused before any work, and nothing is left.
    Outcome mp4 = run("render '" + path("clip.mov") + "' '" + path("out.mp4") + "' Hall");
    ASSERT_EQ(mp4.status, 0) << mp4.err;
    EXPECT_THAT(mp4.err, HasSubstr("out.mp4: the input's video copied, the sound as AAC at 256 kb/s"));
    EXPECT_EQ(videoHash("out.mp4"), videoHash("clip.mov"));
    Outcome webm = run("render '" + path("clip.mov") + "' '" + path("out.webm") + "' Hall");
    EXPECT_NE(webm.status, 0);
    EXPECT_THAT(webm.err, HasSubstr("a webm file cannot hold the input's mpeg4 video"));
    EXPECT_FALSE(fs::exists(path("out.webm")));

    // FFmpeg on both sides of a pipe gives what the file gives (a pipe
    // carries no video rate: 25 frames per second).
    const std::string pipe = "ffmpeg -nostdin -v error -i '" + path("clip.mov") + "' -f wav - | " + fxhostCommand() +
                             " render - - tapline | ffmpeg -v error -y -f wav -i - '" + path("piped.flac") + "'";
    ASSERT_EQ(std::system(pipe.c_str()), 0);
    ASSERT_EQ(run("render '" + path("clip.mov") + "' '" + path("direct.wav") + "' tapline --fps 25").status, 0);
    EXPECT_EQ(readWav("piped.flac", info), readWav("direct.wav", info));
}
#endif

// The queue between two stages of a chain, with a capacity of a few frames:
// what the reader reads is what the writer wrote, in any piece sizes, from a
// queue or, for a whole-clip reader or a length told only at the end, from
// a file; a failed writer fails the reads, and a reader gone lets the
// writer run on.
TEST(StagePipe, HandsOverEveryFrameWhateverThePieces) {
    std::vector<StereoFrame> frames(1000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = {static_cast<int16_t>(i), static_cast<int16_t>(-static_cast<int>(i))};
    struct Case {
        bool wholeClip, announced;
        uint32_t writes, reads; // piece sizes
    };
    for (const Case& c : {Case{false, true, 7, 3},
                          {false, true, 1, 64},
                          {false, true, 64, 1},
                          {true, true, 13, 5},
                          {false, false, 9, 11}}) {
        SCOPED_TRACE(testing::Message() << c.wholeClip << c.announced << " " << c.writes << "/" << c.reads);
        fxtools::StagePipe pipe(8000, c.wholeClip, 5);
        std::string error;
        bool committed = false;
        std::thread writer([&] {
            if (c.announced) pipe.announce(frames.size());
            for (size_t at = 0; at < frames.size(); at += c.writes)
                ASSERT_TRUE(pipe.write(frames.data() + at, std::min<size_t>(c.writes, frames.size() - at)));
            committed = pipe.commit(error);
        });
        ASSERT_TRUE(pipe.waitForLength());
        ASSERT_EQ(pipe.sampleCount(), frames.size());
        for (int pass = 0; pass < (c.wholeClip ? 2 : 1); ++pass) {
            std::vector<StereoFrame> read(frames.size());
            for (size_t at = 0; at < read.size(); at += c.reads)
                ASSERT_TRUE(pipe.read(at, static_cast<uint32_t>(std::min<size_t>(c.reads, read.size() - at)),
                                      read.data() + at));
            EXPECT_EQ(read, frames);
        }
        pipe.close();
        writer.join();
        EXPECT_TRUE(committed) << error;
    }
}

TEST(StagePipe, FailuresEndBothSides) {
    const std::vector<StereoFrame> frames(100, StereoFrame{1, 2});
    std::string error;
    { // fewer frames than announced: the commit fails, and so do the reads
        fxtools::StagePipe pipe(8000, false, 500);
        pipe.announce(200);
        ASSERT_TRUE(pipe.write(frames.data(), frames.size()));
        EXPECT_FALSE(pipe.commit(error));
        EXPECT_THAT(error, HasSubstr("100 frames of the 200"));
        std::vector<StereoFrame> read(150);
        EXPECT_FALSE(pipe.read(0, 150, read.data()));
    }
    { // a writer failed before its length was known: nothing to read
        fxtools::StagePipe pipe(8000, false);
        pipe.abandon();
        EXPECT_FALSE(pipe.waitForLength());
    }
    { // a reader gone: a writer with a full queue runs on
        fxtools::StagePipe pipe(8000, false, 10);
        pipe.announce(100);
        std::thread reader([&] {
            StereoFrame one;
            EXPECT_TRUE(pipe.read(0, 1, &one));
            pipe.close();
        });
        EXPECT_TRUE(pipe.write(frames.data(), frames.size()));
        reader.join();
        EXPECT_TRUE(pipe.commit(error));
    }
}
