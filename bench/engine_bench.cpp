// Render throughput of the engine with every voice busy and every effect working.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrune/engine.h"
#include "support/patch_builder.h"

namespace kestrune {
namespace {

constexpr int32_t BLOCK_FRAMES = 1024;

void BM_EngineFullLoad(benchmark::State& state) {
    const auto map = test::buildPatchMap({test::richPatch().poly(4)});
    const auto globals = test::richGlobals();
    const std::size_t bytes = ENGINE_WORKSPACE_BYTES;
    // The workspace comes from std::aligned_alloc at the engine's alignment, so the unique_ptr is
    // given std::free as its deleter to release it.
    std::unique_ptr<void, decltype(&std::free)> workspace(
        std::aligned_alloc(Engine::WORKSPACE_ALIGNMENT, bytes), &std::free);
    std::memset(workspace.get(), 0, bytes);
    Engine engine(workspace.get());
    engine.fixSeed(1);
    engine.init(map.data(), 44100);
    engine.setGlobals(globals.data());
    // Four held notes on each of the 16 channels: all 64 voices busy.
    for (uint8_t c = 0; c < 16; ++c) {
        // One note-on status byte for channel c (0x90 | c) followed by four note and velocity
        // pairs under MIDI running status, with MESSAGE_END closing the message; for c = 3 that is
        // 0x93 with notes 39, 46, 51 and 58, all at velocity 100.
        const uint8_t notes[] = {static_cast<uint8_t>(0x90 | c),
                                 static_cast<uint8_t>(36 + c),
                                 100,
                                 static_cast<uint8_t>(43 + c),
                                 100,
                                 static_cast<uint8_t>(48 + c),
                                 100,
                                 static_cast<uint8_t>(55 + c),
                                 100,
                                 MESSAGE_END};
        engine.sendMidi(notes);
    }
    std::vector<float> out(2 * BLOCK_FRAMES);
    int64_t frames = 0;
    for (auto _ : state) {
        engine.render(out.data(), BLOCK_FRAMES, nullptr, false);
        benchmark::DoNotOptimize(out.data());
        frames += BLOCK_FRAMES;
    }
    // counts[16] is compared with the 64 voices started above; if any voice ended, the later
    // blocks rendered less than full load, so the run is reported as an error.
    int32_t counts[17];
    engine.voiceCounts(counts);
    if (counts[16] != 64) state.SkipWithError("voices ended during the run");
    // kIsRate divides by elapsed time: realtime_factor first turns frames into seconds of 44100 Hz
    // audio, so 441000 frames rendered in 0.5 s report 20.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineFullLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrune
