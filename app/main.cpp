// The console player: prints the banner, plays the embedded song until Escape, then shuts down.
#include <cstdio>

#include "app/banner.h"
#include "app/console.h"
#include "audio/sound_output.h"
#include "data/packed_song.h"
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

    // Unpacked here, once: the audio path only ever reads the finished image.
    size_t songSize = 0;
    const uint8_t* song = unpackEmbeddedSong(&songSize);
    ImageError error{};
    if (!song) {
        writeDiagnostic("the embedded song cannot be played: its packed bytes are damaged");
    } else if (!player.open(song, songSize, SAMPLE_RATE, &error)) {
        // The player stays closed and answers with silence; the program still waits for Escape.
        // The build checks the image, so only the place is named here: the song tool's info
        // command describes any image in full, and the player stays small without that text.
        char message[128];
        std::snprintf(message, sizeof message,
                      "the embedded song cannot be played: its image is invalid at byte %llu",
                      static_cast<unsigned long long>(error.offset));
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
