// The console player: prints the banner, plays the embedded song until Escape, then shuts down.
#include <cstddef>
#include <initializer_list>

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

// first then second into out, cut to fit. Not printf: on Windows that alone would bring a
// whole formatter into the player.
void join(char* out, size_t size, const char* first, const char* second) {
    size_t n = 0;
    for (const char* part : {first, second}) {
        for (; *part != '\0' && n + 1 < size; ++part) out[n++] = *part;
    }
    out[n] = '\0';
}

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
    if (!song) {
        writeDiagnostic("the embedded song cannot be played: its packed bytes are damaged");
    } else if (!player.open(song, songSize, SAMPLE_RATE)) {
        // The player stays closed and answers with silence; the program still waits for Escape.
        // The build checks the image; the song tool's info command describes any image in full,
        // and the player stays small without that text.
        writeDiagnostic("the embedded song cannot be played: its image is invalid");
    }
    if (!output.init(renderCallback, &player, foregroundWindow())) {
        const char* why = output.lastError();
        char message[320];
        join(message, sizeof message,
             "no sound output could be started: ", why ? why : "unknown reason");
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
