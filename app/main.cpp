// The console player: prints the banner, plays the embedded song until Escape, then shuts down.
#include <cstdio>

#include "app/banner.h"
#include "app/console.h"
#include "app/key_input.h"
#include "audio/sound_output.h"
#include "data/embedded_song.h"
#include "song/song_player.h"

namespace kestrune {
namespace {

constexpr int32_t TIME_UNITS_PER_SECOND = 1000;
constexpr uint32_t SAMPLE_RATE = 44100;

// Large: the engine's workspace is inside it.
SongPlayer player(TIME_UNITS_PER_SECOND);
SoundOutput output;
KeyInput keys;

void renderCallback(void* user, float* buffer, int32_t frames) {
    static_cast<SongPlayer*>(user)->render(buffer, frames, false);
}

int run() {
    writeConsole(BANNER_TITLE);
    writeConsole(BANNER_CREDITS);
    writeConsole(BANNER_NOW_PLAYING);
    keys.init();

    ImageError error{};
    if (!player.open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, SAMPLE_RATE, &error)) {
        // The player stays closed and answers with silence; the program still waits for Escape.
        char reason[256];
        describeImageError(error, reason, sizeof reason);
        std::fprintf(stderr, "kestrune: the embedded song cannot be played: %s\n", reason);
    }
    // This platform has no window for the sound device to bind to.
    if (!output.init(renderCallback, &player, static_cast<void*>(nullptr))) {
        const char* why = output.lastError();
        std::fprintf(stderr, "kestrune: no sound output could be started: %s\n",
                     why ? why : "unknown reason");
    }
    player.play(0);
    writeConsole(BANNER_PROMPT);

    while (!keys.poll()) {
    }

    output.close();
    player.close();
    keys.restore();
    return 0;
}

}  // namespace
}  // namespace kestrune

int main() {
    return kestrune::run();
}
