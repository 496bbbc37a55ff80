// Test operator on the frame loop: a gain (mode 0) or process-wide noise
// (mode 1), a scratch buffer whose allocation can fail, and a slider with
// the catalogue display form.
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

constexpr Slider gainPercent = slider(901, "Mix", "%", 0, 400, 100);
// configure refuses a negative value; allocate skips allocation at zero and otherwise allocates
// that many kilobytes, zeroed.
constexpr Slider scratchKilobytes = slider(903, "Feedback", "%", -1, 1000, 1);
constexpr Slider modeControl = slider(905, "Delay", "ms", 0, 9, 0);
// Listed among the controls but read by neither configure nor allocate.
constexpr Slider speed = catalogueSlider(404, "Speed", "%d.%d Hz", 1, 100, 10);

struct GainChannel {
    ChannelHeader clip; // first: the loops read it
    uint8_t mode;
    double gain;
    uint8_t* scratch;
    int16_t* output;
    int16_t* input;
};

struct TestGain {
    using Channel = GainChannel;
    static constexpr const char* sourcePath = "src\\testgain";
    static constexpr LoopLines lines = kFrameLoopLines;

    // A negative scratch setting fails before any field is set; gain is the percent over 100, so
    // 250 gives 2.5.
    static Setup configure(Channel& c, const ControlSettings& settings) {
        if (settings[scratchKilobytes] < 0) return Setup::badControl;
        c.gain = settings[gainPercent] / 100.0;
        c.mode = static_cast<uint8_t>(settings[modeControl]);
        return Setup::ok;
    }
    // Runs after configure, in the order of the setup tuple; a null allocation is reported as
    // noMemory.
    static Setup allocate(Channel& c, const ControlSettings& settings) {
        if (settings[scratchKilobytes] == 0) return Setup::ok;
        c.scratch = static_cast<uint8_t*>(allocateZeroed(uint64_t(settings[scratchKilobytes]) * 1024));
        return c.scratch ? Setup::ok : Setup::noMemory;
    }
    static constexpr std::tuple setup{&configure, &allocate};

    // Writes at most count samples and stops at the clip's end, advancing the clip position once
    // per sample written.
    static void amplify(Channel& c, uint32_t count) {
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position)
            c.output[i] = saturate16(c.input[i] * c.gain);
    }
    static void noise(Channel& c, uint32_t count) {
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position)
            c.output[i] = static_cast<int16_t>(processRand());
    }
    // The channel's mode picks the step by index: 0 amplifies, 1 writes noise.
    static constexpr std::tuple steps{&amplify, &noise};
    static uint8_t mode(const Channel& c) { return c.mode; }

    // Frees the scratch buffer obtained in allocate.
    static void release(Channel& c) { releaseMemory(c.scratch); }
};

} // namespace

constexpr OperatorDeclaration kDeclaration{.name = "testgain",
                                           .family = Family::level,
                                           .summary = "test: gain or noise",
                                           .tableBytes = 200,
                                           .controls = {&gainPercent, &scratchKilobytes, &modeControl, &speed}};
FX_OPERATOR(FrameLoop<TestGain>, kDeclaration)
