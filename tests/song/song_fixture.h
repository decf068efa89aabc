// Small songs for the song tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "songsrc/song_builder.h"

namespace kestrune::test {

// A song with a quiet, valid patch for program 0 and pass-through global settings.
inline SongDescription baseSong() {
    SongDescription song;
    song.globalParams.assign(22, 0);
    song.globalParams[12] = 127;
    song.patches.push_back(makePlainPatch(0, 8));
    return song;
}

inline std::vector<uint8_t> buildOrFail(const SongDescription& song) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(buildImage(song, image, &error)) << error;
    return image;
}

inline void putU32(std::vector<uint8_t>& image, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace kestrune::test
