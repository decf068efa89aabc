// Plays the embedded song on the sound device for a while and prints CPU use and recoveries.
//
// Usage: kestrune_play_soak [--silent] [SECONDS]   (default 60)
// --silent feeds the device zeros without synthesizing, so the output path's own cost shows.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "audio/sound_output.h"
#include "data/embedded_song.h"
#include "kestrune/song_player.h"

using namespace kestrune;

namespace {
// Process-wide user plus system time, which includes the sound output's feeder thread; the
// microsecond parts are added before scaling, so a sum above one million still comes out right.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The output calls this on its feeder thread with its lock held, so the player is rendered from
// that thread only.
void render(void* user, float* buffer, int32_t frames) {
    static_cast<SongPlayback*>(user)->render(buffer, frames, false);
}

// Two interleaved floats per frame, so 2 * frames floats are cleared.
void renderSilence(void*, float* buffer, int32_t frames) {
    std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
}
}  // namespace

int main(int argc, char** argv) {
    bool silent = false;
    double seconds = 60.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--silent") == 0) {
            silent = true;
        } else {
            // Any argument other than --silent is the duration; text atof cannot parse gives 0,
            // which ends the run at once.
            seconds = std::atof(argv[i]);
        }
    }
    auto player = std::make_unique<SongPlayback>(1000);
    // make_unique value-initializes the output, so its fields start zeroed, and its large render
    // buffer stays off the stack.
    auto output = std::make_unique<SoundOutput>();
    if (!player->open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, 44100)) {
        std::fprintf(stderr, "the embedded song does not open\n");
        return 1;
    }
    if (!output->init(silent ? renderSilence : render, player.get(), static_cast<void*>(nullptr))) {
        std::fprintf(stderr, "no sound output: %s\n", output->lastError());
        return 1;
    }
    player->play(0);
    double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - cpu0;
    // The position is taken before close, while the feeder still runs.
    int32_t position = output->position();
    uint32_t recoveries = output->recoveries();
    // The output is closed first so the feeder stops calling render before the player it renders
    // from is closed.
    output->close();
    player->close();
    // 176400 bytes per second is 44100 frames of 4 bytes; the stream count starts one 65536-byte
    // buffer below zero, so 1764000 bytes reads as 10.00 s.
    std::printf(
        "%s %.1f s: CPU %.2f s (%.2f%% of one core), device recoveries (underruns) %u, "
        "stream position %.2f s\n",
        silent ? "fed silence for" : "played", wall, cpu, 100.0 * cpu / wall, recoveries,
        position / 176400.0);
    return 0;
}
