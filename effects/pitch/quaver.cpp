// quaver: vibrato. The pitch ratio follows a slow waveform between x and 1/x
// on the pitch engine; only the shifted sound is heard.
#include "effects/choice_texts.h"
#include "frame/operator.h"
#include "pitch_engine.h"

namespace {

constexpr ChoiceList kWaveforms{{kSawtooth, kSine, kSquare, kTriangle, kRandom}};

constexpr Slider depth = slider(3201, "Depth", "%", 0, 100, 50);
constexpr Choice waveform = choice(3203, "Waveform", kWaveforms, 1);
constexpr Slider frequency = catalogueSlider(3204, "Frequency", "%d.%d Hz", 1, 100, 10);

constexpr OperatorDeclaration kDeclaration{.name = "quaver",
                                           .family = Family::pitch,
                                           .summary = "vibrato",
                                           .tableBytes = 1088,
                                           .controls = {&depth, &waveform, &frequency},
                                           .length = OutputLength::clipTaken,
                                           .testSettings = "1=80 2=3 3=25",
                                           .benchPeer = "ffmpeg vibrato=f=1:d=0.5"};

struct Quaver : PitchEngine {
    static constexpr const char* sourcePath = "src\\Vibrato";
    static constexpr LoopLines lines = kPitchOperatorLines;

    static Setup configure(Channel& c, const ControlSettings& settings) {
        c.readerOrder = 1.0;
        c.readerKind = READ_WHOLE;
        // A 30 ms grain with a quarter of it as crossfade: at 48 kHz the grain is 1440 samples and
        // the crossfade 360, so the window trails the write head by 720 to 2160 samples.
        setGrain(c.window, c.clip.sampleRate, 30, 0.25);
        // With m at 1, mixHeads gives only the heads' reading and none of the dry sample.
        c.mixMinimum = 1.0;
        c.mixCurve = zeroCurve(c.clip.totalSamples, c.clip.sampleRate);
        // Depth 50 gives x = 2/3, so the ratio sways between 2/3 and 1.5; the floor of 0.1 applies
        // only past a depth of 135.
        const double x = std::max(0.1, 1 - settings[depth] / 150.0);
        c.ratioMinimum = x;
        // The ratio is x at a waveform value of 0 and 1/x at 1.
        c.ratioRange = 1 / x - x;
        // The frequency slider counts tenths: 10 is 1 Hz.
        return makeWaveCurve(c.ratioCurve, c.clip.totalSamples, c.clip.sampleRate,
                             static_cast<uint16_t>(settings[waveform]), settings[frequency] / 10.0)
                   ? Setup::ok
                   : Setup::noMemory;
    }
    // configure runs first because allocate reads the reader kind, order and grain it sets.
    static constexpr std::tuple setup{&configure, &allocate, &reset};
};

} // namespace

FX_OPERATOR(StreamingLoop<Quaver>, kDeclaration)
