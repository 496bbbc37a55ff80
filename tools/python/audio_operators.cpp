// audio_operators: the operators from Python, on NumPy arrays. fxhost's own
// code does the work (operators found and loaded by name, settings read as
// --set reads them, a chain's stages run as fxhost runs them, files read and
// written by its readers and writers), so every render gives fxhost's bytes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/registry.h"
#include "frame/runtime.h"
#include "tools/fxhost/control_values.h"
#include "tools/fxhost/input_clip.h"
#include "tools/fxhost/media_file.h"
#include "tools/fxhost/output_file.h"
#include "tools/fxhost/sound_file.h"
#include "tools/fxhost/stages.h"
#include "tools/render/operator_catalog.h"

namespace py = pybind11;
using namespace fxtools;

namespace {

// Sets the Python exception first and then throws error_already_set, which pybind11 turns back
// into that exception at the binding's edge. Being [[noreturn]], it can end a branch where a value
// would otherwise be needed, as in viewSamples' final dtype case.
[[noreturn]] void raise(PyObject* kind, const std::string& message) {
    PyErr_SetString(kind, message.c_str());
    throw py::error_already_set();
}

// ---- Samples ------------------------------------------------------------------

enum class Kind { int16, float32, float64 };

// The caller's array, C-ordered, as frames × channels (1 or 2); it stays
// alive (and is read without the interpreter lock) while this does.
struct Samples {
    // Holding the array keeps its buffer alive for as long as the Samples lives, so ArrayClip can
    // read raw pointers from it after the interpreter lock is released.
    py::array array;
    Kind kind = Kind::int16;
    uint64_t frames = 0;
    // Stays 1 for a one-dimensional array; only a frames × 1 or frames × 2 array sets it from its
    // second dimension.
    int channels = 1;
};

// Checks the object's type, then its dtype (int16, float32 or float64, otherwise TypeError), then
// its shape. A shape of (48000,) gives 48000 frames of 1 channel and (48000, 2) gives 48000 frames
// of 2 channels; (48000, 3) or any three-dimensional array raises ValueError.
Samples viewSamples(const py::handle& object) {
    if (!py::isinstance<py::array>(object))
        raise(PyExc_TypeError, "samples must be a NumPy array of int16, float32 or float64, frames × channels");
    Samples s;
    const auto given = py::reinterpret_borrow<py::array>(object);
    if (given.dtype().is(py::dtype::of<int16_t>()))
        s.kind = Kind::int16;
    else if (given.dtype().is(py::dtype::of<float>()))
        s.kind = Kind::float32;
    else if (given.dtype().is(py::dtype::of<double>()))
        s.kind = Kind::float64;
    else
        raise(PyExc_TypeError, "samples must be int16 (16-bit steps) or float32/float64 (-1..1), not " +
                                   py::str(given.dtype()).cast<std::string>());
    // A 2-D array with 1 or 2 columns is accepted here. The else-if then lets only a 1-D array
    // through with the default single channel.
    if (given.ndim() == 2 && (given.shape(1) == 1 || given.shape(1) == 2))
        s.channels = static_cast<int>(given.shape(1));
    else if (given.ndim() != 1)
        raise(PyExc_ValueError, "samples must be one channel (frames) or frames × 1 or 2 channels, not shape " +
                                    py::str(py::tuple(given.attr("shape"))).cast<std::string>());
    // The frame count is the first dimension in every accepted shape, whatever the channel count.
    s.frames = static_cast<uint64_t>(given.shape(0));
    // Asks for a C-ordered array so that copy() can walk the buffer as whole frames with a fixed
    // stride of `channels` elements.
    s.array = py::array::ensure(given, py::array::c_style);
    return s;
}

// A float sample as the plug-ins take it: ×32768, truncated, saturated.
int16_t fromUnit(double value) { return saturate16(value * 32768.0); }

// The caller's samples as the operators' clip: stereo 16-bit frames, a mono
// channel in both sides, floats converted as the plug-ins convert them.
class ArrayClip : public InputClip {
public:
    // Keeps a reference to the Samples, not a copy, so the Samples must outlive the clip. In
    // render that is the local `in`; in renderMany it is a Job held in the deque.
    ArrayClip(const Samples& samples, uint32_t sampleRate) : s_(samples), rate_(sampleRate) {}
    uint32_t sampleRate() const override { return rate_; }
    // Counted in frames, not in single samples: a stereo array of 1000 rows gives 1000.
    uint64_t sampleCount() const override { return s_.frames; }
    // Reports the array's own 1 or 2 channels, although read() always hands out stereo frames.
    int channels() const override { return s_.channels; }
    int bitsPerSample() const override { return s_.kind == Kind::int16 ? 16 : s_.kind == Kind::float32 ? 32 : 64; }
    const char* library() const override { return "NumPy"; }
    // Refuses a range that runs past the last frame, returning false instead of reading beyond the
    // buffer. Otherwise it fills `count` frames starting at frame `first`.
    bool read(uint64_t first, uint32_t count, StereoFrame* out) override {
        if (first + count > s_.frames) return false;
        switch (s_.kind) {
        case Kind::int16: copy(static_cast<const int16_t*>(s_.array.data()), first, count, out); break;
        case Kind::float32: copy(static_cast<const float*>(s_.array.data()), first, count, out); break;
        case Kind::float64: copy(static_cast<const double*>(s_.array.data()), first, count, out); break;
        }
        return true;
    }

private:
    // One loop for all three element types: each frame's first and last channel are taken from the
    // interleaved buffer.
    template <class T>
    void copy(const T* data, uint64_t first, uint32_t count, StereoFrame* out) const {
        // Widened to 64 bits so that first × channels cannot overflow on a long array.
        const auto channels = static_cast<uint64_t>(s_.channels);
        const T* p = data + first * channels;
        for (uint32_t i = 0; i < count; ++i, p += channels) {
            // The right side is the last channel of the frame. With one channel that is p[0]
            // again, so a mono input feeds both sides; with two it is p[1].
            const T left = p[0], right = p[channels - 1];
            // int16 samples are copied unchanged as steps; float samples go through fromUnit, so
            // 0.5 becomes step 16384.
            if constexpr (std::is_same_v<T, int16_t>)
                out[i] = StereoFrame{left, right};
            else
                out[i] = StereoFrame{fromUnit(left), fromUnit(right)};
        }
    }
    // A reference: nothing is copied, and the clip reads whatever the caller's Samples holds.
    const Samples& s_;
    uint32_t rate_;
};

// What the last stage hands over, kept in memory, room made at once for
// `expected` frames (the length of most operators' output).
class FramesWriter : public FrameWriter {
public:
    // Reserving the input's length up front means most renders, whose output has the input's
    // length, append without reallocating.
    explicit FramesWriter(uint64_t expected) { frames_.reserve(expected); }
    // Appends every frame handed over and never reports a failure.
    bool write(const StereoFrame* frames, uint64_t count) override {
        frames_.insert(frames_.end(), frames, frames + count);
        return true;
    }
    // Nothing is left to finish once the frames are in memory, so commit always succeeds.
    bool commit(std::string&) override { return true; }
    // Public so that renderFrames can move the frames out once runStages returns.
    std::vector<StereoFrame> frames_;
};

// Frames × 2 of the caller's kind: 16-bit steps (the frames themselves,
// handed to the array), or each step ÷ 32768.
py::array toArray(std::vector<StereoFrame>&& frames, Kind kind) {
    const auto n = static_cast<py::ssize_t>(frames.size());
    // A template lambda over the element type. It writes each frame's left and right steps
    // interleaved, each divided by 32768: step -16384 becomes -0.5 and step 32767 becomes about
    // 0.99997.
    auto fill = [&]<class T>(py::array_t<T> array) {
        T* out = array.mutable_data();
        for (const StereoFrame& f : frames) {
            *out++ = static_cast<T>(f.left / 32768.0);
            *out++ = static_cast<T>(f.right / 32768.0);
        }
        return py::array(std::move(array));
    };
    // Only the float kinds return from the switch; int16 falls through to the path below, which
    // hands the frames' own buffer to NumPy.
    switch (kind) {
    case Kind::float32: return fill(py::array_t<float>({n, py::ssize_t{2}}));
    case Kind::float64: return fill(py::array_t<double>({n, py::ssize_t{2}}));
    case Kind::int16: break;
    }
    // The vector's buffer can be viewed as n × 2 int16 only if a StereoFrame is exactly two int16
    // with no padding.
    static_assert(sizeof(StereoFrame) == 2 * sizeof(int16_t));
    // Moved onto the heap so that its buffer outlives this function. The capsule deletes it once
    // NumPy frees the array.
    auto* owned = new std::vector<StereoFrame>(std::move(frames));
    const py::capsule keeper(owned, [](void* p) { delete static_cast<std::vector<StereoFrame>*>(p); });
    // The strides step 4 bytes per row (one StereoFrame) and 2 bytes per column. The capsule is
    // the array's base, so the array views `owned` directly.
    return py::array_t<int16_t>({n, py::ssize_t{2}}, {py::ssize_t{sizeof(StereoFrame)}, py::ssize_t{sizeof(int16_t)}},
                                reinterpret_cast<int16_t*>(owned->data()), keeper);
}

// Only bounds the rate to a positive value that fits an int32, so 0, negative values and values
// past INT32_MAX raise ValueError.
uint32_t checkedRate(int64_t sampleRate) {
    if (sampleRate < 1 || sampleRate > INT32_MAX)
        raise(PyExc_ValueError, "sample rate " + std::to_string(sampleRate) + " Hz: a rate is a positive whole number");
    return static_cast<uint32_t>(sampleRate);
}

// The rate of samples that can be rendered, else ValueError with fxhost's message.
uint32_t checkRenderable(const Samples& samples, int64_t sampleRate) {
    const uint32_t rate = checkedRate(sampleRate);
    // A temporary clip over the samples is checked with fxhost's clipProblem; any text it returns
    // becomes the ValueError message.
    if (const std::string problem = clipProblem("samples", ArrayClip(samples, rate)); !problem.empty())
        raise(PyExc_ValueError, problem);
    return rate;
}

// Values from 1 to 1000 fit the uint16 that runStages is handed.
uint16_t checkedFps(int64_t fps) {
    if (fps < 1 || fps > 1000)
        raise(PyExc_ValueError, "fps takes a whole number from 1 to 1000, not " + std::to_string(fps));
    return static_cast<uint16_t>(fps);
}

// ---- Chains ---------------------------------------------------------------------

// Every operator loaded once, at import, and kept loaded for the process's
// life (never freed): a later load finds its module in memory. A module's
// value fields keep what the last render wrote into them, so its defaults
// and descriptions are read from these, loaded before any render.
std::map<std::string, std::unique_ptr<host::Module>>& keptModules() {
    // The map is allocated and never deleted, so no destructor runs at process exit, and the
    // modules it holds are never destroyed either.
    static auto* modules = new std::map<std::string, std::unique_ptr<host::Module>>();
    return *modules;
}

// The module file's stem: a path ending in "operators/tapline.so" gives "tapline".
std::string nameOf(const host::Module& module) { return std::filesystem::path(module.path()).stem().string(); }

// The operator `word` names, as loaded at import (or now, when built since).
const host::Module& keptModule(const std::string& word) {
    // Resolves `word` against the operators built in the operator directory; a name already kept
    // is returned without loading anything.
    std::string error;
    const std::string directory = operatorDirectory();
    const auto known = builtOperators(directory);
    const auto name = operatorNamed(known, word);
    if (name) {
        if (const auto found = keptModules().find(*name); found != keptModules().end()) return *found->second;
    }
    // Reached when the word names no kept module. The module is loaded now and kept under the name
    // its file gives, which may differ from `word`.
    auto module = loadNamed(word, error);
    if (!module) raise(PyExc_ValueError, error);
    const std::string loadedName = nameOf(*module);
    // Assignment replaces any module kept under the same name, and the function returns a
    // reference to the one now stored.
    return *(keptModules()[loadedName] = std::move(module));
}

// A control's value as --set reads it: a step, a choice's text or a quantity
// with its unit ("2Hz", "-6dB"); a Python number is its text.
std::string valueText(const py::handle& value) {
    // Checked first because a Python bool is also an int: True would otherwise reach applySetting
    // as the text "True".
    if (py::isinstance<py::bool_>(value)) raise(PyExc_TypeError, "a control's value is a number or text, not a bool");
    // Numbers become their Python text, so 70 gives "70" and 2.5 gives "2.5"; a string passes
    // through as it is.
    return py::str(value).cast<std::string>();
}

// Operators with their settings, loaded and read once; rendered any number
// of times, from any number of threads at once.
class Chain {
public:
    // Every stage is parsed before any is loaded, so a malformed item later in the list raises
    // TypeError before any module is opened.
    explicit Chain(const py::iterable& stages) {
        std::vector<std::pair<std::string, py::dict>> given;
        for (const py::handle item : stages) {
            // Tested before the sequence check: a name is also a sequence, and a two-letter name
            // would otherwise pass the length test as a pair.
            if (py::isinstance<py::str>(item)) {
                given.emplace_back(item.cast<std::string>(), py::dict());
                continue;
            }
            if (!py::isinstance<py::sequence>(item) || py::len(item) != 2)
                raise(PyExc_TypeError, "a chain's stage is (name, {control: value, ...}) or a name");
            const auto pair = py::reinterpret_borrow<py::sequence>(item);
            if (!py::isinstance<py::str>(pair[0]) || !py::isinstance<py::dict>(pair[1]))
                raise(PyExc_TypeError, "a chain's stage is (name, {control: value, ...}) or a name");
            given.emplace_back(pair[0].cast<std::string>(), pair[1].cast<py::dict>());
        }
        // A chain with no stages is refused; an empty list or iterable raises ValueError.
        if (given.empty()) raise(PyExc_ValueError, "a chain needs at least one operator");
        // `several` adds a stage number to the labels in the messages whenever the chain has more
        // than one stage.
        for (auto& [name, settings] : given) add(name, settings, given.size() > 1);
    }
    // The one-operator form used by render() and by each operator's function; its messages carry
    // no stage number.
    Chain(const std::string& name, const py::dict& settings) { add(name, settings, false); }

    // All checks run while the interpreter lock is held, the lock is released only around
    // renderFrames, and the error is raised only after the lock is taken back, because raise
    // touches Python state.
    py::object render(const py::handle& samples, int64_t sampleRate, int64_t fps) const {
        const Samples in = viewSamples(samples);
        const uint32_t rate = checkRenderable(in, sampleRate);
        const uint16_t frameRate = checkedFps(fps);
        std::vector<StereoFrame> out;
        std::string error;
        {
            py::gil_scoped_release unlocked;
            out = renderFrames(in, rate, frameRate, error);
        }
        if (!error.empty()) raise(PyExc_RuntimeError, error);
        return toArray(std::move(out), in.kind);
    }

    // Without the interpreter lock: "" or what failed in `error`.
    std::vector<StereoFrame> renderFrames(const Samples& in, uint32_t rate, uint16_t fps, std::string& error) const {
        // Each call builds its own clip and writer; across calls only stages_ is shared, and it is
        // read through a const method.
        ArrayClip clip(in, rate);
        FramesWriter writer(in.frames);
        const std::vector<RenderOutcome> outcomes = runStages(stages_, clip, writer, fps, 4096, "the output");
        // Only the first outcome that failed with a message counts; a failed outcome without a
        // message is passed over. Each of its log records adds a line with its level, line and
        // path.
        for (const RenderOutcome& outcome : outcomes)
            if (!outcome.ok && !outcome.error.empty()) {
                error = outcome.error;
                for (const auto& r : outcome.logs)
                    error += "\n  log record: level " + std::to_string(r.level) + ", line " + std::to_string(r.line) +
                             ", " + r.path;
                // On failure the frames already written are dropped and an empty vector is
                // returned alongside the error.
                return {};
            }
        return std::move(writer.frames_);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const Stage& s : stages_) names.push_back(s.name);
        return names;
    }
    const std::vector<std::string>& notes() const { return notes_; }

    // Builds a repr such as Chain([('tapline', {'mix': 70})]), showing each control's step as this
    // stage now holds it, defaults included.
    std::string describe() const {
        std::string text = "Chain([";
        for (size_t k = 0; k < stages_.size(); ++k) {
            const Stage& s = stages_[k];
            text += (k == 0 ? "(" : ", (") + py::repr(py::str(s.name)).cast<std::string>() + ", {";
            bool first = true;
            for (const host::Control& c : s.module->controls()) {
                text += (first ? "'" : ", '") + pythonName(c) +
                        "': " + std::to_string(s.values[static_cast<size_t>(c.slot - 1)]);
                first = false;
            }
            text += "})";
        }
        return text + "])";
    }

    // "room_type": a control's name as a keyword.
    static std::string pythonName(const host::Control& c) {
        std::string name = controlLabel(c);
        for (char& ch : name)
            if (ch == ' ' || ch == '-') ch = '_';
        return name;
    }

private:
    // Each stage loads its own module instance; defaults come from the kept module instead,
    // because that one is only read and never rendered with.
    void add(const std::string& name, const py::dict& settings, bool several) {
        std::string error;
        Stage stage;
        stage.module = loadNamed(name, error);
        if (!stage.module) raise(PyExc_ValueError, error);
        stage.name = nameOf(*stage.module);
        stage.values = keptModule(stage.name).defaults();
        // With several stages the second reads, for example, "tapline (stage 2)".
        const std::string label =
            several ? stage.name + " (stage " + std::to_string(stages_.size() + 1) + ")" : stage.name;
        // Each entry becomes one --set text, applied in dict order: {"mix": 70, "speed": "2Hz"}
        // gives "mix=70" and then "speed=2Hz".
        for (const auto& [key, value] : settings) {
            const std::string setting = py::str(key).cast<std::string>() + "=" + valueText(value);
            std::string note;
            // A setting that cannot be applied raises ValueError with applySetting's text. A note,
            // such as a quantity landing between two steps, is kept for the notes property.
            if (!applySetting(stage, label, setting, error, note)) raise(PyExc_ValueError, error);
            if (!note.empty()) notes_.push_back(note);
            // The stage keeps its settings as one space-separated text, "mix=70 speed=2Hz".
            stage.settings += (stage.settings.empty() ? "" : " ") + setting;
        }
        stages_.push_back(std::move(stage));
    }

    std::vector<Stage> stages_;
    std::vector<std::string> notes_;
};

// ---- Renders of many inputs ----------------------------------------------------

py::list renderMany(const py::iterable& inputs, const Chain& chain, std::optional<int64_t> sampleRate, int64_t fps,
                    std::optional<int64_t> jobs) {
    // One input's work: its samples, its checked rate, and the frames or the error that its render
    // leaves behind.
    struct Job {
        Samples samples;
        uint32_t rate;
        std::vector<StereoFrame> out;
        std::string error;
    };
    // Every input is added before any thread starts; the threads then use indices and references
    // into it.
    std::deque<Job> work; // stable addresses
    for (const py::handle item : inputs) {
        // (samples, rate), as read() gives it, or samples at sample_rate.
        if (py::isinstance<py::tuple>(item) && py::len(item) == 2) {
            const auto pair = py::reinterpret_borrow<py::tuple>(item);
            Samples samples = viewSamples(pair[0]);
            const uint32_t rate = checkRenderable(samples, pair[1].cast<int64_t>());
            work.push_back({std::move(samples), rate, {}, {}});
        } else {
            // Raised as soon as an input without its rate is met, before any rendering.
            if (!sampleRate) raise(PyExc_ValueError, "an input without its rate needs sample_rate=");
            Samples samples = viewSamples(item);
            const uint32_t rate = checkRenderable(samples, *sampleRate);
            work.push_back({std::move(samples), rate, {}, {}});
        }
    }
    // fps is checked only after every input has been viewed and checked.
    const uint16_t frameRate = checkedFps(fps);
    // hardware_concurrency may report 0, so at least one is assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // jobs is clamped to 1..256: jobs=0 gives 1 and jobs=1000 gives 256; without jobs, the core
    // count is used.
    const auto threads = static_cast<size_t>(std::clamp<int64_t>(jobs.value_or(cores), 1, 256));
    {
        py::gil_scoped_release unlocked;
        // Each next++ hands out a distinct index, so every input is rendered exactly once. With 3
        // inputs and 2 workers, one may take 0 and 2 while the other takes 1.
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i = next++; i < work.size(); i = next++)
                work[i].out = chain.renderFrames(work[i].samples, work[i].rate, frameRate, work[i].error);
        };
        std::vector<std::thread> pool;
        // Starts min(threads, inputs) - 1 threads, because the calling thread works too. One job,
        // or one input, starts none, and no inputs means worker() returns at once.
        for (size_t t = 1; t < std::min(threads, work.size()); ++t) pool.emplace_back(worker);
        worker();
        // Every thread is joined before the lock is taken back and before any result is read.
        for (std::thread& t : pool) t.join();
    }
    py::list outputs;
    // Every input is rendered before any error is raised; the first failing input, by position,
    // names the error.
    for (size_t i = 0; i < work.size(); ++i) {
        if (!work[i].error.empty()) raise(PyExc_RuntimeError, "input " + std::to_string(i) + ": " + work[i].error);
        outputs.append(toArray(std::move(work[i].out), work[i].samples.kind));
    }
    return outputs;
}

// ---- Files ------------------------------------------------------------------------

py::tuple readFile(const std::filesystem::path& file) {
    // Opens and reads without the interpreter lock and holds the whole clip in memory as int16
    // stereo frames.
    const std::string path = file.string();
    std::string error;
    std::vector<StereoFrame> frames;
    uint32_t rate = 0;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        const std::unique_ptr<InputClip> clip = openInput(path, error);
        ok = clip != nullptr;
        if (ok) {
            rate = clip->sampleRate();
            // Sized from the clip's reported length: 100000 frames are read as 65536 and then
            // 34464.
            frames.resize(clip->sampleCount());
            // The loop also stops at the first read that fails, leaving the cannot-read message in
            // `error`.
            for (uint64_t at = 0; at < frames.size() && ok; at += 65536) {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(65536, frames.size() - at));
                ok = clip->read(at, n, frames.data() + at);
                if (!ok) error = "cannot read " + path + " (truncated or damaged file?)";
            }
        }
    }
    // An open failure keeps openInput's own message; a failed read carries the message set just
    // above.
    if (!ok) raise(PyExc_OSError, error);
    // The frames are int16, so toArray hands their buffer to NumPy with no conversion.
    return py::make_tuple(toArray(std::move(frames), Kind::int16), rate);
}

void writeFile(const std::filesystem::path& file, const py::handle& samples, int64_t sampleRate) {
    const std::string path = file.string();
    const Samples in = viewSamples(samples);
    // Only the rate is checked here; the clipProblem check that render applies is not run before
    // writing.
    ArrayClip clip(in, checkedRate(sampleRate));
    std::string error;
    // libsndfile writes its formats; FFmpeg any other container it knows.
    const std::optional<int> format = outputFormatFor(path, error);
    const bool media = !format && mediaContainerNamed(path);
    if (!format && !media) raise(PyExc_ValueError, error);
    // A media container is also asked whether it can hold this clip before anything is opened.
    if (media && !mediaOutputFor(path, clip, error)) raise(PyExc_ValueError, error);
    // The interpreter lock stays held: the named temporaries are few and
    // process-wide.
    OutputFile output;
    SoundFileWriter soundWriter;
    std::unique_ptr<FrameWriter> mediaWriter;
    // Short-circuits: the writer is opened only once the output is open, a media writer for
    // containers and the libsndfile writer otherwise.
    bool ok = output.open(path, error) &&
              (media ? (mediaWriter = openMediaWriter(output, clip, clip.sampleRate(), error)) != nullptr
                     : soundWriter.open(output, clip.sampleRate(), *format, error));
    // mediaWriter is used only when it was opened; when opening failed, the reference falls back
    // to soundWriter, which the loop and commit below never reach because ok is false.
    FrameWriter& writer = media && ok ? *mediaWriter : static_cast<FrameWriter&>(soundWriter);
    std::vector<StereoFrame> block(65536);
    for (uint64_t at = 0; ok && at < clip.sampleCount(); at += block.size()) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), clip.sampleCount() - at));
        // A failed read or a failed write ends the loop, and either way the message is the one set
        // below.
        ok = clip.read(at, n, block.data()) && writer.write(block.data(), n);
        if (!ok) error = "cannot write " + path + " (disk full?)";
    }
    // Commit runs only after every block was written, and place only after a successful commit;
    // the first failure raises OSError with its message.
    if (!(ok && writer.commit(error) && output.place(error))) raise(PyExc_OSError, error);
}

// ---- Descriptions ----------------------------------------------------------------

py::dict infoOf(const std::string& word) {
    // Reads the kept module, whose values no render has changed, so the defaults and shown texts
    // are those of a fresh load.
    const host::Module* module = &keptModule(word);
    const std::string name = nameOf(*module);
    // Without a declaration, family and output_length are empty strings.
    const OperatorDeclaration* d = findDeclaration(name);
    py::dict info;
    info["name"] = name;
    info["summary"] = describeOperator(name);
    info["family"] = d != nullptr ? familyName(d->family) : "";
    info["output_length"] = d != nullptr ? outputLengthText(d->length) : "";
    py::list controls;
    for (const host::Control& c : module->controls()) {
        py::dict control;
        control["name"] = Chain::pythonName(c);
        control["label"] = c.name;
        control["slot"] = c.slot;
        control["kind"] = c.isSlider ? "slider" : "choice";
        control["minimum"] = c.minimum;
        control["maximum"] = c.maximum;
        control["default"] = c.defaultValue;
        // The default as the module shows it, for example "150 ms", beside the raw step in
        // "default".
        control["shown"] = shownValue(*module, c, c.defaultValue);
        // Sliders get a unit, plus quantity, units and range when quantityOf finds one; choice
        // controls get their list of texts instead.
        if (c.isSlider) {
            control["unit"] = c.unit;
            if (const auto quantity = quantityOf(*module, c)) {
                control["quantity"] = quantity->what;
                control["units"] = quantity->units;
                control["range"] = quantityRange(*module, c);
            }
        } else {
            control["choices"] = c.choices;
        }
        controls.append(control);
    }
    info["controls"] = controls;
    return info;
}

// An operator's docstring: its summary and controls, from its declaration
// and module, as `fxhost info` shows them.
std::string docOf(const host::Module& module) {
    // The first line is the call as Python writes it, since pybind11's own signatures are switched
    // off below.
    const std::string name = nameOf(module);
    std::string doc = name + "(samples, sample_rate, fps=25, **controls)\n\n" + describeOperator(name) + ".\n";
    if (const OperatorDeclaration* d = findDeclaration(name))
        doc += std::string("Family: ") + familyName(d->family) + "; output: " + outputLengthText(d->length) + ".\n";
    // Either "Controls: none." or a heading followed by one line per control.
    doc += "\nControls" + std::string(module.controls().empty() ? ": none.\n" : ":\n");
    for (const host::Control& c : module.controls()) {
        doc += "    " + Chain::pythonName(c) + ": ";
        if (c.isSlider) {
            // A slider's line reads, for example, "step 0..100 ms, default 70 ms", followed by its
            // quantity and range when it has one.
            doc += "step " + std::to_string(c.minimum) + ".." + std::to_string(c.maximum) +
                   (c.unit.empty() ? "" : " " + c.unit) + ", default " + shownValue(module, c, c.defaultValue);
            if (const auto quantity = quantityOf(module, c))
                doc +=
                    "; or " + std::string(quantity->what) + " in " + quantity->units + ": " + quantityRange(module, c);
        } else {
            // A choice lists each index with its text, as in "0 'Hall', 1 'Canyon'".
            doc += "choice, default " + shownValue(module, c, c.defaultValue) + "; ";
            for (size_t i = 0; i < c.choices.size(); ++i)
                doc += (i == 0 ? "" : ", ") + std::to_string(i) + " '" + c.choices[i] + "'";
        }
        doc += "\n";
    }
    return doc;
}

std::vector<std::string> builtNames() { return builtOperators(operatorDirectory()); }

// Docstrings live as long as the module (pybind11 keeps the pointers).
const char* kept(std::string text) {
    // A deque never moves its existing strings when one is added, so each pointer handed to
    // pybind11 stays valid for as long as the deque lives.
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// The folder holding lib/ and operators/: where the host's libraries were
// loaded from (lib/fxbridge.so), in the build tree or installed alike.
std::string homeOfHostLibraries() {
    // dladdr names the shared object that holds host::bridgeEnd; two parent steps take
    // ".../lib/fxbridge.so" up to "...". An empty string is returned when the lookup fails.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&host::bridgeEnd), &where) == 0 || where.dli_fname == nullptr) return "";
    return std::filesystem::path(where.dli_fname).parent_path().parent_path().string();
}

// The operators' one-line descriptions are appended to this text at import.
const char* kRenderDoc = R"(render(name, samples, sample_rate, fps=25, **controls) -> array

Renders samples through the operator `name`, byte for byte as
`fxhost render` renders the same samples with the same settings.

samples: a NumPy array, frames or frames x channels (1 or 2): int16
  (16-bit steps), or float32/float64 in -1..1, which the operators take as
  the plug-ins do (x 32768, truncated, saturated to 16 bits). A mono
  channel feeds both sides.
sample_rate: 1..65535 Hz.
fps: the video frame rate the operator sees (1..1000).
controls: by name (room_type=..., or the slot 1..4 in a Chain's dict), each
  a step (mix=70), a choice's text (room_type="Canyon") or a quantity with
  its unit as `fxhost render --set` takes it (speed="2Hz", delay="300ms",
  gain="-6dB").

Returns frames x 2 (the operators' output is stereo) of the operator's
output length, of the input's kind (floats: each step / 32768). Raises
ValueError with fxhost's message for an unknown operator, control or
value; RuntimeError when the operator fails. The interpreter lock is
released while it renders.

Operators (info(name) and each one's docstring give the controls):
)";

} // namespace

PYBIND11_MODULE(audio_operators, m) {
    // Set first, before the operator directory is listed and any operator is loaded below.
    setProgramHome(homeOfHostLibraries());
    // Every docstring starts with its call as Python writes it.
    py::options options;
    // The setting holds only while `options` lives, which is until this init function returns.
    options.disable_function_signatures();
    m.doc() = "The audio operators on NumPy arrays: the same bytes as fxhost, on every core.";

    // render's docstring ends with one line per built operator.
    std::string renderDoc = kRenderDoc;
    const std::vector<std::string> names = builtNames();
    for (const std::string& name : names) renderDoc += "  " + name + ": " + describeOperator(name) + "\n";

    m.def("list", &builtNames, "list() -> list of str\n\nThe names of the operators built, sorted.");
    m.def("info", &infoOf, py::arg("name"),
          "info(name) -> dict\n\nAn operator's name, summary, family, output length and controls (name, slot, kind, "
          "range, default,\n"
          "unit or quantity, choices), from its declaration.");
    // Each call builds a new one-stage Chain, so the operator is loaded and its settings read
    // again on every call.
    m.def(
        "render",
        [](const std::string& name, const py::handle& samples, int64_t sampleRate, int64_t fps,
           const py::kwargs& controls) { return Chain(name, py::dict(controls)).render(samples, sampleRate, fps); },
        py::arg("name"), py::arg("samples"), py::arg("sample_rate"), py::arg("fps") = 25, kept(renderDoc));

    // The Chain class: a fixed list of configured stages, parsed once, whose render can then run
    // many times.
    py::class_<Chain>(m, "Chain",
                      "Chain([(name, {control: value, ...}), ...]): operators one after another, each taking the\n"
                      "whole output of the one before, as `fxhost render IN OUT A --set .. + B --set ..` runs them\n"
                      "(every stage in a thread of its own). The names and values are read once, here (ValueError\n"
                      "with fxhost's message when one is wrong); render() may then run from any number of threads.")
        .def(py::init<const py::iterable&>(), py::arg("stages"),
             "Chain(stages)\n\nstages: (name, {control: value, ...}) pairs, or operators' names alone.")
        .def("render", &Chain::render, py::arg("samples"), py::arg("sample_rate"), py::arg("fps") = 25,
             "render(samples, sample_rate, fps=25) -> array\n\n"
             "Renders samples through every stage; as render() takes and returns them.")
        .def_property_readonly("names", &Chain::names, "The operators, in order.")
        .def_property_readonly("notes", &Chain::notes,
                               "What fxhost notes about the settings: a quantity that fell between two steps.")
        .def("__repr__", &Chain::describe);

    // A Chain is used as given, without copying. A string is tested before the iterable case,
    // since a string is iterable too; `made` lives until renderMany returns.
    m.def(
        "render_many",
        [](const py::iterable& inputs, const py::handle& chain, std::optional<int64_t> sampleRate, int64_t fps,
           std::optional<int64_t> jobs) {
            if (py::isinstance<Chain>(chain))
                return renderMany(inputs, chain.cast<const Chain&>(), sampleRate, fps, jobs);
            const Chain made = py::isinstance<py::str>(chain) ? Chain(chain.cast<std::string>(), py::dict())
                                                              : Chain(py::reinterpret_borrow<py::iterable>(chain));
            return renderMany(inputs, made, sampleRate, fps, jobs);
        },
        py::arg("inputs"), py::arg("chain"), py::arg("sample_rate") = py::none(), py::arg("fps") = 25,
        py::arg("jobs") = py::none(),
        "render_many(inputs, chain, sample_rate=None, fps=25, jobs=None) -> list of arrays\n\n"
        "Renders every input through `chain` (a Chain, its list of stages, or an operator's name), `jobs`\n"
        "inputs at once (default: the processor's cores) without the interpreter lock. Each input is\n"
        "(samples, rate), as read() returns it, or samples at sample_rate. The outputs in the inputs'\n"
        "order, each as render() returns it; RuntimeError naming the first input that failed.");

    m.def("read", &readFile, py::arg("path"),
          "read(path) -> (samples, rate)\n\n"
          "Reads a sound file or a video's sound through fxhost's readers (libsndfile, else FFmpeg's\n"
          "libraries) as the operators take it: int16 frames x 2 (a mono file in both channels, of more\n"
          "than two the first two; other sample formats converted as fxhost converts them). OSError\n"
          "with fxhost's message when it cannot be read.");
    m.def("write", &writeFile, py::arg("path"), py::arg("samples"), py::arg("sample_rate"),
          "write(path, samples, sample_rate)\n\n"
          "Writes samples (as render() takes them) through fxhost's writers: the name picks the format\n"
          "(.wav .flac .aiff .aif .caf .w64 as 16-bit PCM, .ogg Vorbis, or a container FFmpeg writes, such\n"
          "as .mka or .mp4); the file appears whole or not at all.");

    // One function per operator, named as it is, with its controls in its
    // docstring.
    for (const std::string& name : names) {
        // Every built operator is loaded at import; one that fails to load is skipped and gets no
        // function of its own.
        std::string error;
        std::unique_ptr<host::Module> module = loadNamed(name, error);
        if (!module) continue;
        keptModules()[name] = std::move(module);
        // A name already taken, such as one of the functions defined above, gets no function,
        // though its module stays kept.
        if (py::hasattr(m, name.c_str())) continue;
        // The name is captured by value; each call builds a one-stage Chain from it, exactly as
        // render(name, ...) does.
        m.def(
            name.c_str(),
            [name](const py::handle& samples, int64_t sampleRate, int64_t fps, const py::kwargs& controls) {
                return Chain(name, py::dict(controls)).render(samples, sampleRate, fps);
            },
            py::arg("samples"), py::arg("sample_rate"), py::arg("fps") = 25, kept(docOf(*keptModules()[name])));
    }
}
