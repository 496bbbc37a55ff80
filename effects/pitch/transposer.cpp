// transposer: pitch shift without changing the length, mixed with the dry
// sound, on the pitch engine; short or long grains.
#include "effects/choice_texts.h"
#include "frame/operator.h"
#include "pitch_engine.h"

namespace {

// Mix is a percentage from 0 to 100; configure divides it by 100, so the default 100 gives a mix
// minimum of 1.0.
constexpr Slider mix = slider(3101, "Mix", "%", 0, 100, 100);
// Pitch percentage from 50 to 200; configure divides it by 100 for the ratio minimum, so the test
// setting 130 gives 1.30.
constexpr Slider pitch = slider(3103, "Pitch", "%", 50, 200, 75);
constexpr Choice grain = choice(3105, "Grain", kGrainSizes, 0);

constexpr OperatorDeclaration kDeclaration{.name = "transposer",
                                           .family = Family::pitch,
                                           .summary = "pitch shift, same length",
                                           .tableBytes = 1088,
                                           .controls = {&mix, &pitch, &grain},
                                           .length = OutputLength::clipTaken,
                                           .testSettings = "1=70 2=130 3=1",
                                           .benchPeer = "sox pitch -500"};

struct Transposer : PitchEngine {
    static constexpr const char* sourcePath = "src\\PitchShift";
    static constexpr LoopLines lines = kPitchOperatorLines;

    static Setup configure(Channel& c, const ControlSettings& settings) {
        // The grain choice is handled only for indexes 0 and 1; any higher index is refused.
        if (settings[grain] > 1) return Setup::badControl;
        c.readerOrder = 1.0;
        c.readerKind = READ_WHOLE;
        if (settings[grain] == 0) {
            setGrain(c.window, c.clip.sampleRate, 15, 0.3);
        } else {
            setGrain(c.window, c.clip.sampleRate, 40, 0.2);
        }
        // The slider values go in as the minimums, for example 70 becomes 0.70.
        c.mixMinimum = settings[mix] / 100.0;
        c.ratioMinimum = settings[pitch] / 100.0;
        // Mix and ratio share one zero curve over the clip's total samples and sample rate.
        c.mixCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        c.ratioCurve = c.mixCurve;
        return Setup::ok;
    }
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Transposer>, kDeclaration)
