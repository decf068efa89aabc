// The fuzz targets' inputs through the C interface's open and render as well.
#include "fuzz/c_api_check.h"

#include <cmath>
#include <map>

#include "fuzz/fuzz_harness.h"
#include "kestrune/kestrune.h"

namespace kestrune::fuzz {

namespace {

// One handle for each rate, kept across inputs, so that the 3 MB player is not allocated,
// faulted in and unmapped again for each. Closing clears the last song and message, and opening
// reseeds and initializes the engine: each input starts from a new handle's state.
kestrune_player* playerAt(int rate) {
    struct Handles {
        std::map<int, kestrune_player*> byRate;
        ~Handles() {
            for (const auto& [r, player] : byRate) kestrune_destroy(player);
        }
    };
    static Handles handles;
    kestrune_player*& player = handles.byRate[rate];
    if (player == nullptr && kestrune_create(rate, &player) != KESTRUNE_OK)
        fail("the C interface cannot create");
    return player;
}

}  // namespace

void checkCApi(const void* bytes, size_t size, const char* name, int rate) {
    kestrune_player* player = playerAt(rate);
    if (kestrune_close(player) != KESTRUNE_OK) fail("the C interface cannot close");
    if (kestrune_open_memory(player, bytes, size, name) != KESTRUNE_OK) {
        if (kestrune_last_error(player)[0] == '\0')
            fail("the C interface refused without a message");
        return;
    }
    if (kestrune_play(player) != KESTRUNE_OK) fail("an opened song does not play");
    static float block[2 * 1024];
    // A short render: the other checks of each target render the song at length.
    for (int done = 0; done < rate / 20; done += 1024) {
        if (kestrune_render(player, block, 1024) != KESTRUNE_OK) fail("the C render failed");
        for (float v : block) {
            if (!std::isfinite(v)) fail("the C render yields a non-finite sample");
        }
    }
}

}  // namespace kestrune::fuzz
