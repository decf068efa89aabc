// The player's packed song: it unpacks to exactly the image built from its source, and damaged
// packed bytes are refused rather than played.
#include "data/packed_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/embedded_song.h"

namespace kestrune {
namespace {

std::vector<uint8_t> readFile(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

TEST(PackedSong, UnpacksToTheImageBuiltFromItsSource) {
    const std::vector<uint8_t> built = readFile(KESTRUNE_VELMORA_IMAGE);
    ASSERT_FALSE(built.empty()) << KESTRUNE_VELMORA_IMAGE;
    size_t size = 0;
    const uint8_t* image = unpackEmbeddedSong(&size);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(size, built.size());
    EXPECT_TRUE(std::equal(built.begin(), built.end(), image));
    // The same bytes the player carried unpacked before.
    ASSERT_EQ(size, EMBEDDED_SONG_SIZE);
    EXPECT_TRUE(std::equal(image, image + size, EMBEDDED_SONG));
    EXPECT_LT(PACKED_SONG_SIZE * 4, size) << "the song is hardly packed";
}

TEST(PackedSong, DamagedOrMismatchedBytesAreRefused) {
    const std::vector<uint8_t> packed(PACKED_SONG, PACKED_SONG + PACKED_SONG_SIZE);
    const std::vector<uint8_t> garbage(PACKED_SONG_SIZE, 0xFF);
    const size_t n = UNPACKED_SONG_SIZE;
    const struct {
        const char* what;
        const uint8_t* bytes;
        size_t size;
        size_t outSize;
    } cases[] = {
        {"cut short", packed.data(), packed.size() - 1, n},
        {"no bytes", packed.data(), 0, n},
        {"a byte more expected", packed.data(), packed.size(), n + 1},
        {"a byte less room", packed.data(), packed.size(), n - 1},
        {"not a packed block", garbage.data(), garbage.size(), n},
    };
    // Room beyond what each case may write, so a write past outSize would show.
    std::vector<uint8_t> out(n + 64, 0xA5);
    for (const auto& c : cases) {
        std::fill(out.begin(), out.end(), 0xA5);
        EXPECT_FALSE(unpackSong(c.bytes, c.size, out.data(), c.outSize)) << c.what;
        EXPECT_TRUE(std::all_of(out.begin() + long(c.outSize), out.end(),
                                [](uint8_t b) { return b == 0xA5; }))
            << c.what << ": wrote past the room it was given";
    }
    EXPECT_TRUE(unpackSong(packed.data(), packed.size(), out.data(), n));
}

}  // namespace
}  // namespace kestrune
