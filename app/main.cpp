// The console player: prints the banner, plays the embedded song until Escape, then shuts down.
#include <cstdio>

#include "app/banner.h"
#include "app/console.h"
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

void renderCallback(void* user, float* buffer, int32_t frames) {
    static_cast<SongPlayer*>(user)->render(buffer, frames, false);
}

[[noreturn]] void run() {
    openConsole();
    writeConsole(BANNER_TITLE);
    writeConsole(BANNER_CREDITS);
    writeConsole(BANNER_NOW_PLAYING);

    ImageError error{};
    if (!player.open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, SAMPLE_RATE, &error)) {
        // The player stays closed and answers with silence; the program still waits for Escape.
        char reason[256];
        char message[320];
        describeImageError(error, reason, sizeof reason);
        std::snprintf(message, sizeof message, "the embedded song cannot be played: %s", reason);
        writeDiagnostic(message);
    }
    if (!output.init(renderCallback, &player, foregroundWindow())) {
        const char* why = output.lastError();
        char message[320];
        std::snprintf(message, sizeof message, "no sound output could be started: %s",
                      why ? why : "unknown reason");
        writeDiagnostic(message);
    }
    player.play(0);
    writeConsole(BANNER_PROMPT);

    waitForEscape();

    // The feeder thread calls into the player, so the output goes first.
    output.close();
    player.close();
    endProcess(0);
}

}  // namespace
}  // namespace kestrune

int main() {
    kestrune::run();
}
