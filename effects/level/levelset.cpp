// levelset: scales the whole clip by one factor so that its loudest sample
// reaches a chosen level in decibels below full scale.
#include "amplifier.h"
#include "frame/operator.h"

namespace {

// The range is -40 to -1 dB with a default of -3, so the target always stays below full scale.
constexpr Slider targetLevel = slider(301, "Target level", "dB", -40, -1, -3);

// OPE_FLAGS_READS_WHOLE_CLIP goes with analysisRequest = 1, so the loop runs analyse over every
// sample before any output is produced.
constexpr OperatorDeclaration kDeclaration{.name = "levelset",
                                           .family = Family::level,
                                           .summary = "normalise the clip's peak to a target level",
                                           .tableBytes = 416,
                                           .flags = OPE_FLAGS_READS_WHOLE_CLIP,
                                           .controls = {&targetLevel},
                                           .testSettings = "1=-10",
                                           .benchPeer = "sox norm -3"};

struct Levelset : AmplifierEngine {
    static constexpr const char* sourcePath = "src\\levelset";
    static constexpr LoopLines lines{.noFormat = 114,
                                     .arrays = {126, 127, 128, 129},
                                     .noSource = 157,
                                     .noOutputBlock = 172,
                                     .refused = 175,
                                     .analysisMissing = 142,
                                     .unexpectedMode = 169};

    static void configure(Channel& c, const ControlSettings& settings) {
        // A non-zero request sends the clip through analyse first; deriveGain then replaces
        // baseGain with target ÷ extreme.
        c.analysisRequest = 1;
        // The target as a whole sample level: -3 dB gives 23170.
        const double target = decibelsThroughNotation(settings[targetLevel], LevelUnit::sampleLevel);
        // With a zero curve and depth 0, the gain is baseGain at every position.
        c.gainCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        c.baseGain = c.endGain = target;
        c.depth = 0.0;
        // Mode 0 wraps, but the scaled extreme lands on the target, not beyond 16 bits. For
        // example, with peak 12000 and trough -16000, the gain is 23170 ÷ 16000 ≈ 1.448 and -16000
        // maps to -23170.
        c.mode = 0;
    }
    // prepareAnalysis clears peak and trough so that analyse starts from 0; a silent clip
    // therefore keeps both at 0 and gets gain 1.0.
    static constexpr std::tuple setup{&configure, &prepareAnalysis};
};

} // namespace

FX_OPERATOR(TwoPassLoop<Levelset>, kDeclaration)
