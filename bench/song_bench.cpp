// Throughput of the embedded song: the sequencer and the engine together, as the player runs them.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "data/embedded_song.h"
#include "kestrune/song_player.h"

namespace kestrune {
namespace {

void BM_SongPlayerEmbeddedSong(benchmark::State& state) {
    auto player = std::make_unique<SongPlayback>(1000);
    if (!player->open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, 44100)) {
        state.SkipWithError("the embedded song does not open");
        return;
    }
    player->play(0);
    const int32_t block = int32_t(state.range(0));
    std::vector<float> buffer(size_t(block) * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        player->render(buffer.data(), block, false);
        benchmark::DoNotOptimize(buffer.data());
        frames += block;
        if (!player->isPlaying()) {
            state.PauseTiming();
            player->play(0);
            state.ResumeTiming();
        }
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // How many times faster than real time at 44100 Hz.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SongPlayerEmbeddedSong)->Arg(256)->Arg(4096);

}  // namespace
}  // namespace kestrune
