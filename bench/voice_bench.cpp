// Throughput of the voices' filter and DC filter stages run side by side in SIMD lanes.
#include <benchmark/benchmark.h>

#include <vector>

#include "synth/full/voice_passes.h"
#include "synth/voice.h"

namespace kestrune {
namespace {

constexpr int FRAMES = 128;

// A saw into a filter of the given mode, with or without overdrive before the DC filter.
Voice makeVoice(float filterMode, float distortion, int index, const RateConstants& rates) {
    float p[59] = {};
    const float bytes[59] = {64, 64, 1,  0,  64,  64, 64, 128, 0, 0,  64,  64, 64, 128, 0,
                             0,  64, 64, 64, 128, 0,  70, 90,  0, 70, 90,  0,  64, 0,   32,
                             64, 64, 0,  0,  128, 64, 64, 128, 0, 0,  128, 64, 64, 128, 0,
                             0,  0,  64, 0,  0,   0,  0,  0,   0, 64, 0,   0,  0,  0};
    for (int i = 0; i < 59; ++i) p[i] = bytes[i];
    p[20] = filterMode;
    p[21] = 50.0f + 3.0f * static_cast<float>(index);
    p[28] = distortion;
    Voice v{};
    v.reset(1u, 2u);
    v.set(p, rates);
    v.noteOn(40 + index, 100.0f, rates);
    v.tick(rates);
    return v;
}

// range(0) voices; range(1) 0: state-variable filters, 1: ladders, 2: a mix of every mode,
// some with distortion, as a song's frames have them.
void BM_VoicesInLanes(benchmark::State& state) {
    const RateConstants rates = makeRateConstants(44100);
    const int count = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    std::vector<Voice> voices;
    for (int k = 0; k < count; ++k) {
        const float mode = kind == 0   ? 1.0f + static_cast<float>(k % 5)
                           : kind == 1 ? 6.0f + static_cast<float>(k % 2)
                                       : static_cast<float>(k % 8);
        const float distortion = kind == 2 && k % 3 == 0 ? 1.0f : 0.0f;
        voices.push_back(makeVoice(mode, distortion, k, rates));
    }
    std::vector<Voice*> pointers;
    std::vector<std::vector<float>> outputs(count, std::vector<float>(2 * MAX_FRAME_SAMPLES));
    std::vector<float*> outputPointers;
    for (int k = 0; k < count; ++k) {
        pointers.push_back(&voices[k]);
        outputPointers.push_back(outputs[k].data());
    }
    std::vector<float> scratch(6 * MAX_FRAME_SAMPLES);
    const VoiceBuses buses{scratch.data(), scratch.data() + MAX_FRAME_SAMPLES,
                           scratch.data() + 2 * MAX_FRAME_SAMPLES,
                           scratch.data() + 4 * MAX_FRAME_SAMPLES, scratch.data()};
    for (auto _ : state) {
        renderVoicesInLanes(pointers.data(), count, outputPointers.data(), FRAMES, buses, rates);
        benchmark::DoNotOptimize(outputs.data());
    }
    state.counters["voice_samples_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * FRAMES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoicesInLanes)->ArgsProduct({{4, 12, 16, 32}, {0, 1, 2}});

}  // namespace
}  // namespace kestrune
