// Fuzz target: a song image through the reader, `info` and a render in which no unit may produce a
// non-finite sample, and the same through the C interface. The first byte picks the sample rate;
// the rest is the image.
#include <cmath>
#include <memory>
#include <new>

#include "fuzz/c_api_check.h"
#include "fuzz/fuzz_harness.h"
#include "song/song_player.h"
#include "songsrc/song_error.h"
#include "tools/info/info.h"
#include "tools/render/render.h"

namespace kestrune::fuzz {

namespace {

constexpr int BLOCK_FRAMES = 1024;

// One player for every input, rebuilt in place as renderSong builds a new one: constructed, the
// render seed fixed. Opening initializes the engine, which clears all of it but the seed and the
// count of non-finite frames (zero, or the previous input failed), so nothing of the previous
// input survives; the 3 MB workspace is neither mapped afresh nor cleared once more.
SongPlayer& freshPlayer() {
    static SongPlayer* player = new SongPlayer(1000);
    player->close();
    player->~SongPlayer();
    ::new (static_cast<void*>(player)) SongPlayer(1000);
    player->engine().fixSeed(DEFAULT_SEED);
    return *player;
}

}  // namespace

int fuzzImage(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* image = data + 1;
    const size_t length = size - 1;
    const int rate = FUZZ_RATES[data[0] % 8];
    SongInfo info;
    try {
        info = describeSong(image, length, "fuzz");
    } catch (const SongError&) {
        // Refused with a message: the expected outcome for most inputs.
        return 0;
    }
    if (!std::isfinite(info.lengthSeconds) || info.lengthSeconds < 0.0)
        fail("info reports a length that is not a finite number of seconds");
    formatInfoText(info);
    formatInfoJson(info);

    SongPlayer& player = freshPlayer();
    if (!player.open(image, length, static_cast<uint32_t>(rate)))
        fail("the player refuses an image that info accepts");
    player.play(0);
    static float block[2 * BLOCK_FRAMES];
    for (int left = static_cast<int>(std::lround(renderSeconds() * rate)); left > 0;) {
        const int frames = std::min(left, BLOCK_FRAMES);
        player.render(block, frames, false);
        for (int i = 0; i < 2 * frames; ++i) {
            if (!std::isfinite(block[i])) fail("the render yields a non-finite sample");
        }
        left -= frames;
    }
    // The engine silences a non-finite frame; a unit that produced one is still a fault.
    if (player.engine().getNonFiniteFrames() != 0) fail("a unit produced a non-finite frame");
    checkCApi(image, length, "fuzz", rate);
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzImage)
