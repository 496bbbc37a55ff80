// peaklift: raises (or lowers) the whole clip by one factor so that its
// loudest sample, over both channels, reaches 32766.
#include "amplifier.h"
#include "frame/operator.h"

namespace {

// There are no controls because the target is fixed. Like levelset, it needs the whole clip read
// first.
constexpr OperatorDeclaration kDeclaration{.name = "peaklift",
                                           .family = Family::level,
                                           .summary = "maximum volume: brings the clip's loudest sample to full scale",
                                           .tableBytes = 416,
                                           .flags = OPE_FLAGS_READS_WHOLE_CLIP,
                                           .benchPeer = "sox gain -n"};

// This is the same two-pass path as levelset, with only a constant in place of the user's target.
struct Peaklift : AmplifierEngine {
    static constexpr const char* sourcePath = "src\\peaklift";
    static constexpr LoopLines lines{.noFormat = 113,
                                     .arrays = {125, 126, 127, 128},
                                     .noSource = 156,
                                     .noOutputBlock = 171,
                                     .refused = 174,
                                     .analysisMissing = 141,
                                     .unexpectedMode = 168};

    static void configure(Channel& c) {
        c.gainCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        // Example: with peak 8000 and trough -10000, deriveGain gives 32766 ÷ 10000 = 3.2766,
        // which takes -10000 to -32766 and 8000 to about 26213.
        c.baseGain = c.endGain = 32766.0;
        c.depth = 0.0;
        // Wrap mode is not reached by the scaled extreme because the target 32766 is inside the
        // 16-bit range.
        c.mode = 0;
        c.analysisRequest = 1;
    }
    static constexpr std::tuple setup{&configure, &prepareAnalysis};
};

} // namespace

FX_OPERATOR(TwoPassLoop<Peaklift>, kDeclaration)
