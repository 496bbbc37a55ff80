// winhost: the Windows console host. Loads an operator DLL with the stand-in
// host's own DLLs (fxbridge, logger, glimmet, glyphkit) and renders a 16-bit
// WAV through it exactly as fxhost does on Linux, without libsndfile; `check`
// runs the host-side checks that only a Windows process can make.
//
//   winhost render MODULE.dll IN.wav OUT.wav [--set SLOT=VALUE]... [--fps N] [--block N] [--x87 WORD]
//   winhost check OPERATOR_DIR TEST_OPERATOR_DIR
//
// A render runs on a thread of its own, as a host's audio thread does, with
// the x87 control word WORD (default 0x027F, the 53-bit precision Windows
// starts every thread at; MinGW's C runtime sets 0x037F, 64-bit, on the main
// thread only). The output must not depend on it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/render.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "winhost: %s\n", message.c_str());
    return 1;
}

uint32_t readLittle(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void putLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit PCM WAV, mono or stereo, read whole; mono feeds both channels.
bool readWav(const std::string& path, uint32_t& rate, std::vector<StereoFrame>& frames, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        error = path + ": not a WAV file";
        return false;
    }
    uint32_t channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = readLittle(data + at + 4, 4);
        const size_t body = at + 8;
        if (body + size > bytes.size()) break;
        if (id == "fmt " && size >= 16) {
            channels = readLittle(data + body + 2, 2);
            rate = readLittle(data + body + 4, 4);
            bits = readLittle(data + body + 14, 2);
        } else if (id == "data") {
            if (bits != 16 || (channels != 1 && channels != 2)) {
                error = path + ": only 16-bit mono or stereo PCM";
                return false;
            }
            const size_t count = size / (2 * channels);
            frames.resize(count);
            for (size_t i = 0; i < count; ++i) {
                const unsigned char* f = data + body + i * 2 * channels;
                const auto left = static_cast<int16_t>(readLittle(f, 2));
                const auto right = channels == 2 ? static_cast<int16_t>(readLittle(f + 2, 2)) : left;
                frames[i] = {left, right};
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    error = path + ": no data";
    return false;
}

// A 16-bit stereo WAV with the canonical 44-byte header, written when committed.
class WavFile : public fxtools::FrameWriter {
public:
    WavFile(std::string path, uint32_t rate) : path_(std::move(path)), rate_(rate) {}
    bool write(const StereoFrame* frames, uint64_t count) override {
        for (uint64_t i = 0; i < count; ++i) {
            putLittle(data_, static_cast<uint16_t>(frames[i].left), 2);
            putLittle(data_, static_cast<uint16_t>(frames[i].right), 2);
        }
        return true;
    }
    bool commit(std::string& error) override {
        std::string out = "RIFF";
        putLittle(out, static_cast<uint32_t>(36 + data_.size()), 4);
        out += "WAVEfmt ";
        putLittle(out, 16, 4);
        putLittle(out, 1, 2);
        putLittle(out, 2, 2);
        putLittle(out, rate_, 4);
        putLittle(out, rate_ * 4, 4);
        putLittle(out, 4, 2);
        putLittle(out, 16, 2);
        out += "data";
        putLittle(out, static_cast<uint32_t>(data_.size()), 4);
        std::ofstream file(path_, std::ios::binary);
        file << out << data_;
        if (!file) error = "cannot write " + path_;
        return static_cast<bool>(file);
    }

private:
    std::string path_;
    uint32_t rate_;
    std::string data_;
};

uint16_t x87ControlWord() {
    uint16_t word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

// Work for a new thread: the control word it starts at is noted, `word` set,
// and `work` run if the word took.
struct ThreadWork {
    uint16_t word;
    std::function<void()> work;
    uint16_t started = 0;
    bool set = false;
};

DWORD WINAPI runThreadWork(void* argument) {
    auto& w = *static_cast<ThreadWork*>(argument);
    w.started = x87ControlWord();
    asm volatile("fldcw %0" : : "m"(w.word));
    w.set = x87ControlWord() == w.word;
    if (w.set && w.work) w.work();
    return 0;
}

// Runs `w` on a new thread and waits for it; false if it did not start.
bool onThread(ThreadWork& w) {
    HANDLE thread = CreateThread(nullptr, 0, runThreadWork, &w, 0, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

int render(const std::vector<std::string>& args) {
    if (args.size() < 3) return fail("render needs MODULE.dll IN.wav OUT.wav");
    std::string error;
    auto module = host::Module::load(args[0], error);
    if (!module) return fail(error);
    uint32_t rate = 0;
    std::vector<StereoFrame> frames;
    if (!readWav(args[1], rate, frames, error)) return fail(error);
    host::MemoryClip clip(rate, std::move(frames));
    fxtools::RenderRequest request;
    request.controls = module->defaults();
    unsigned long controlWord = 0x027F;
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
        const std::string& value = args[i + 1];
        if (args[i] == "--set") {
            const auto equals = value.find('=');
            const int slot = equals == std::string::npos ? 0 : std::atoi(value.substr(0, equals).c_str());
            if (slot < 1 || slot > 4) return fail("--set takes SLOT=VALUE, SLOT 1 to 4");
            request.controls[static_cast<size_t>(slot - 1)] = std::stoi(value.substr(equals + 1));
        } else if (args[i] == "--fps") {
            request.framesPerSecond = static_cast<uint16_t>(std::stoi(value));
        } else if (args[i] == "--block") {
            request.blockFrames = static_cast<uint32_t>(std::stoi(value));
        } else if (args[i] == "--x87") {
            controlWord = std::strtoul(value.c_str(), nullptr, 16);
            if (controlWord > 0xFFFF) return fail("--x87 takes a 16-bit control word in hexadecimal");
        } else {
            return fail("unknown option " + args[i]);
        }
    }
    WavFile out(args[2], rate);
    request.operatorName = fs::path(args[0]).stem().string();
    request.module = module.get();
    request.source = &clip;
    request.writer = &out;
    request.outputPath = args[2];
    fxtools::RenderOutcome outcome;
    ThreadWork thread{static_cast<uint16_t>(controlWord), [&] { outcome = fxtools::render(request); }};
    if (!onThread(thread) || !thread.set) {
        char word[8];
        std::snprintf(word, sizeof word, "0x%04lX", controlWord);
        return fail(std::string("cannot render on a thread at x87 control word ") + word);
    }
    if (!outcome.ok) {
        for (const auto& r : outcome.logs)
            std::fprintf(stderr, "winhost:   log record: line %d, %s\n", r.line, r.path.c_str());
        return fail(outcome.error);
    }
    return 0;
}

// Host-side checks through the Windows C runtime and the host DLLs; prints
// one line per check and fails on the first mismatch.
int check(const std::string& operators, const std::string& testOperators) {
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        std::printf("%s %s\n", ok ? "ok:  " : "FAIL:", what.c_str());
        failures += ok ? 0 : 1;
    };
    std::string error;
    // Not a check of this program: tells what this Windows gives a new thread.
    ThreadWork probe{0x027F, {}};
    if (onThread(probe))
        std::printf("note: a new thread starts at x87 control word 0x%04X, the main thread runs at 0x%04X\n",
                    probe.started, x87ControlWord());
    auto load = [&](const std::string& directory, const char* name) {
        auto module = host::Module::load(directory + "/" + name + ".dll", error);
        if (!module) std::printf("FAIL: %s\n", error.c_str());
        return module;
    };

    // The C runtime's generator, shared with every module in the process.
    std::srand(0);
    const int first[] = {std::rand(), std::rand(), std::rand(), std::rand()};
    expect(first[0] == 38 && first[1] == 7719 && first[2] == 21238 && first[3] == 2437,
           "srand(0) then rand gives 38 7719 21238 2437");
    if (auto gain = load(testOperators, "testgain")) {
        gain->setControl(3, 1); // process-wide noise
        host::MemoryClip silence(8000, std::vector<StereoFrame>(2, StereoFrame{0, 0}));
        std::srand(0);
        const host::RunResult run = host::runClip(*gain, silence);
        expect(run.ok() && run.output.size() == 2 && run.output[0] == StereoFrame{38, 21238} &&
                   run.output[1] == StereoFrame{7719, 2437} && std::rand() == 8855,
               "a module draws from the process's generator, and the host sees its draws");
    }

    // Display callbacks write through glyphkit.dll and the catalogue.
    if (auto pulsar = load(operators, "pulsar"))
        expect(pulsar->displayText(3, 10) == "1.0 Hz", "pulsar speed 10 shows 1.0 Hz");
    if (auto resonator = load(operators, "resonator"))
        expect(resonator->displayText(3, 50) == " 2500 Hz", "resonator cutoff 50 shows ' 2500 Hz'");

    // Failures log their lines and return -1; release after a failed prepare
    // frees nothing twice.
    if (auto tapline = load(operators, "tapline")) {
        host::MemoryClip clip(44100, std::vector<StereoFrame>(4410, StereoFrame{100, -100}));
        host::RunOptions missing;
        missing.faults.missingSourceCall = 1;
        const host::RunResult a = host::runClip(*tapline, clip, missing);
        expect(a.failedAction == -1 && a.logs.size() == 1 && a.logs[0].line == 140 && a.logs[0].path == "src\\Delay",
               "a missing source block logs line 140 and returns -1");
        host::RunOptions refused;
        refused.faults.refuseBlock = 0;
        const host::RunResult b = host::runClip(*tapline, clip, refused);
        expect(b.failedAction == -1 && b.logs.size() == 1 && b.logs[0].line == 153,
               "a refused hand-over logs line 153 and returns -1");
        tapline->setControl(3, 100000000); // a ring beyond the cap: prepare fails
        std::vector<uint8_t> instance(tapline->instanceSize(), 0xCD);
        const int32_t prepared = host::callAction(*tapline, ACTION_PREPARE, instance);
        const int32_t released = host::callAction(*tapline, ACTION_RELEASE, instance);
        const int32_t again = host::callAction(*tapline, ACTION_RELEASE, instance);
        host::takeLogRecords();
        expect(prepared == -1 && released == 0 && again == 0,
               "release after a failed prepare, twice, frees nothing twice");
    }
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "render") return render({args.begin() + 1, args.end()});
    if (args.size() == 3 && args[0] == "check") return check(args[1], args[2]);
    std::fputs("usage: winhost render MODULE.dll IN.wav OUT.wav [--set SLOT=VALUE]... [--fps N] [--block N]\n"
               "                     [--x87 WORD]\n"
               "       winhost check OPERATOR_DIR TEST_OPERATOR_DIR\n",
               stderr);
    return 2;
}
