// Fuzzes the value notation with arbitrary bytes, every type and every target,
// and the waveform setup that reads frequency and phase texts. Built with
// clang's libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "curves/curve.h"
#include "curves/notation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto type = static_cast<ValueNotation>(data[0] % 8);
    const uint8_t target = data[1];
    std::vector<char> text(data + 2, data + size);
    text.push_back(0);

    classifyNotation(text.data(), type);
    for (size_t capacity : {1, 7, 32, 64}) {
        std::vector<char> out(capacity);
        convertNotation(out.data(), out.size(), text.data(), type, target);
        if (std::memchr(out.data(), 0, out.size()) == nullptr) std::abort();
    }

    WaveParams wave{};
    wave.waveform = static_cast<uint16_t>(target % 7);
    std::strncpy(wave.frequencyText, text.data(), sizeof wave.frequencyText - 1);
    const size_t split = std::strlen(text.data()) / 2;
    std::strncpy(wave.phaseText, text.data() + split, sizeof wave.phaseText - 1);
    Curve curve{};
    curve.kind = CURVE_WAVE;
    curve.parameters = &wave;
    curve.totalSamples = 44100;
    curve.sampleRate = 44100;
    setupCurve(curve);
    for (uint32_t p = 0; p < 4; ++p) evaluateCurve(curve, p, 44100);
    return 0;
}
