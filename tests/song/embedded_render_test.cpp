// Pins the sound of the embedded song: a hash of every rendered sample, so that work on speed
// cannot change a single bit unnoticed.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "data/embedded_song.h"
#include "song/song_player.h"
#include "support/sample_hash.h"

namespace kestrune {
namespace {

// The pinned hashes. A change meant to alter the sound updates these and says so.
#ifdef _WIN32
// The Windows C runtime's maths functions differ from glibc's in the last bit, so the Windows
// build's samples are its own; these pin them from the build that first ran this test there.
// The 32000 Hz hash was pinned again from a Windows run after the rate-independent mix, which
// changed the samples at every rate but 44100 Hz on purpose, again when the compressor's
// lookahead came to keep its milliseconds at every rate, and again when the song-wide cuts came
// to keep their corners.
constexpr uint64_t EMBEDDED_RENDER_HASH_44100 = 0x919fded4103829a0u;
constexpr uint64_t EMBEDDED_RENDER_HASH_32000_20S = 0x8eb5ca0e8cb14748u;
#else
constexpr uint64_t EMBEDDED_RENDER_HASH_44100 = 0xf9a559ca57736558u;
// Pinned again when the compressor's lookahead came to keep its milliseconds at every rate, and
// when the song-wide cuts came to keep their corners (the low cut's, below 1 Hz, is always on).
constexpr uint64_t EMBEDDED_RENDER_HASH_32000_20S = 0x500328dfb3e251c5u;
#endif

constexpr uint32_t RENDER_SEED = 1;
constexpr int32_t BLOCK_FRAMES = 1000;

uint64_t renderHash(uint32_t rate, double seconds) {
    auto player = std::make_unique<SongPlayer>(1000);
    std::memset(player->workspace, 0, sizeof player->workspace);
    player->engine().fixSeed(RENDER_SEED);
    EXPECT_TRUE(player->open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, rate));
    player->play(0);
    const uint64_t limit = seconds > 0.0 ? static_cast<uint64_t>(seconds * rate) : UINT64_MAX;
    std::vector<float> block(2 * BLOCK_FRAMES);
    test::SampleHash<test::HashStep::Bytes> hash;
    uint64_t frames = 0;
    while (frames < limit && player->playState() == PlayState::Playing) {
        player->render(block.data(), BLOCK_FRAMES, false);
        hash.add(block);
        frames += BLOCK_FRAMES;
    }
    EXPECT_GT(frames, static_cast<uint64_t>(rate)) << "the song ended at once";
    return hash.value;
}

TEST(EmbeddedRender, WholeSongAt44100KeepsItsSamples) {
    EXPECT_EQ(renderHash(44100, 0.0), EMBEDDED_RENDER_HASH_44100);
}

TEST(EmbeddedRender, OtherFrameSizeKeepsItsSamples) {
    // 32000 Hz gives 93-sample frames, so frame and block edges fall elsewhere.
    EXPECT_EQ(renderHash(32000, 20.0), EMBEDDED_RENDER_HASH_32000_20S);
}

}  // namespace
}  // namespace kestrune
