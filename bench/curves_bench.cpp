// One evaluation of each curve kind and waveform, and one read of each ring
// reader: the per-sample cost every effect pays for its parameters.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "curves/curve.h"
#include "frame/ring_readers.h"

namespace {

void evaluate(benchmark::State& state, Curve curve) {
    setupCurve(curve);
    uint32_t position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluateCurve(curve, position, 1u << 30));
        position = (position + 1) & ((1u << 30) - 1);
    }
}

void wave(benchmark::State& state) {
    WaveParams w{};
    w.waveform = static_cast<uint16_t>(state.range(0));
    std::strcpy(w.frequencyText, " 1.00000 Hz");
    std::strcpy(w.phaseText, "0.0 \xB0");
    evaluate(state, Curve{CURVE_WAVE, nullptr, 1u << 30, 44100, &w});
}

void ramp(benchmark::State& state) {
    RampParams r{state.range(0) == 0 ? 1.0 : 2.0};
    evaluate(state, Curve{CURVE_RAMP, nullptr, 1u << 30, 44100, &r});
}

void zero(benchmark::State& state) { evaluate(state, Curve{CURVE_ZERO, nullptr, 1u << 30, 44100, nullptr}); }

void breakpoints(benchmark::State& state) {
    BreakpointParams b{};
    b.count = 20;
    for (int i = 0; i < 20; ++i) {
        b.times[i] = i / 19.0f;
        b.values[i] = static_cast<float>(i % 2);
    }
    evaluate(state, Curve{CURVE_BREAKPOINTS, nullptr, 1u << 30, 44100, &b});
}

void envelope(benchmark::State& state) {
    std::vector<int16_t> samples(4096);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
    SampleSource source{{samples.data(), samples.data()}, 4096};
    FollowerState follower{};
    EnvelopeParams e{static_cast<uint8_t>(state.range(0)), ENVELOPE_REPEAT, 0, 0, &source, &follower};
    evaluate(state, Curve{CURVE_ENVELOPE, nullptr, 1u << 30, 44100, &e});
}

void reader(benchmark::State& state) {
    std::vector<int16_t> ring(8192);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<int16_t>(i * 13);
    const RingReader read = ringReader(static_cast<uint32_t>(state.range(0)));
    const auto order = static_cast<uint32_t>(state.range(1));
    double r = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(ring.data(), r, 2 * 8192 - 1, order));
        r += 1.37;
        if (r > 8000) r -= 8000;
    }
}

} // namespace

BENCHMARK(zero);
BENCHMARK(ramp)->Arg(0)->Arg(1)->ArgName("power");
BENCHMARK(wave)->DenseRange(0, 5)->ArgName("waveform");
BENCHMARK(breakpoints);
BENCHMARK(envelope)->DenseRange(0, 2)->ArgName("source");
BENCHMARK(reader)->Args({0, 2})->Args({1, 2})->Args({2, 2})->Args({3, 2})->Args({2, 8})->Args({3, 8})->ArgNames(
    {"kind", "order"});
BENCHMARK_MAIN();
