// Test operator on the two-pass loop: scales the clip so its extreme reaches
// 16384; mode m (0..3) adds m to every sample, other modes run no step. Its
// third slider carries the fixed display form.
#include "frame/loops.h"
#include "frame/operator.h"

namespace {

constexpr Slider modeControl = slider(301, "Target level", "dB", 0, 9, 0);
// Its value is copied into analysisRequest by configure.
constexpr Slider analysisControl = slider(303, "", "", 0, 1, 1);
// Listed among the controls but read by no method here.
constexpr Slider cutoff = displaySlider(2104, "Cutoff", ValueDisplay::squareHz, nullptr, 3, 141, 50);

struct PeakChannel {
    ChannelHeader clip; // first: the loops read it
    uint8_t mode;
    uint8_t analysisRequest;
    double gain;
    int32_t peak;
    int32_t trough;
    int16_t* output;
    int16_t* input;
};

struct TestPeak {
    using Channel = PeakChannel;
    static constexpr const char* sourcePath = "src\\testpeak";
    static constexpr LoopLines lines{.noFormat = 113,
                                     .arrays = {125, 126, 127, 128},
                                     .noSource = 156,
                                     .noOutputBlock = 171,
                                     .refused = 174,
                                     .analysisMissing = 141,
                                     .unexpectedMode = 168};

    // Gain stays 1.0 until deriveGain replaces it after the analysis pass.
    static void configure(Channel& c, const ControlSettings& settings) {
        c.mode = static_cast<uint8_t>(settings[modeControl]);
        c.analysisRequest = static_cast<uint8_t>(settings[analysisControl]);
        c.gain = 1.0;
    }
    static constexpr std::tuple setup{&configure};

    // First pass: only tracks the running maximum and minimum sample, writing no output.
    static void analyse(Channel& c, uint32_t count) {
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position) {
            c.peak = std::max<int32_t>(c.peak, c.input[i]);
            c.trough = std::min<int32_t>(c.trough, c.input[i]);
        }
    }
    // Example: peak 8000 and trough −12000 give extreme 12000 and gain 16384 / 12000 ≈ 1.365; an
    // all-zero clip keeps gain 1.0 and avoids dividing by zero. Working in int32_t lets −(−32768)
    // fit.
    static void deriveGain(Channel& c) {
        const int32_t extreme = std::max(c.peak, -c.trough);
        c.gain = extreme == 0 ? 1.0 : 16384.0 / extreme;
    }

    // Offset is added after scaling and before saturation: input 100 at gain 2 with Offset 3 gives
    // 203.
    template <int Offset>
    static void amplify(Channel& c, uint32_t count) {
        for (uint32_t i = 0; i < count && c.clip.position < c.clip.totalSamples; ++i, ++c.clip.position)
            c.output[i] = saturate16(c.input[i] * c.gain + Offset);
    }
    // Index i of this tuple adds i, so the mode value picks the offset.
    static constexpr std::tuple steps{&amplify<0>, &amplify<1>, &amplify<2>, &amplify<3>};
    static uint8_t mode(const Channel& c) { return c.mode; }

    static void release(Channel&) {}
};

} // namespace

constexpr OperatorDeclaration kDeclaration{.name = "testpeak",
                                           .family = Family::level,
                                           .summary = "test: two-pass gain",
                                           .tableBytes = 200,
                                           .flags = OPE_FLAGS_READS_WHOLE_CLIP,
                                           .controls = {&modeControl, &analysisControl, &cutoff}};
FX_OPERATOR(TwoPassLoop<TestPeak>, kDeclaration)
