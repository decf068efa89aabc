// The embedded song as the player carries it: packed at build time, unpacked once at start.
#include "data/packed_song.h"

#include <lz4.h>

#include <climits>

namespace kestrune {

bool unpackSong(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t outSize) {
    if (packedSize > INT_MAX || outSize > INT_MAX) return false;
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(packed), reinterpret_cast<char*>(out),
                            static_cast<int>(packedSize), static_cast<int>(outSize));
    return n >= 0 && static_cast<size_t>(n) == outSize;
}

const uint8_t* unpackEmbeddedSong(size_t* size) {
    *size = 0;
    if (!unpackSong(PACKED_SONG, PACKED_SONG_SIZE, unpackedSongStorage, UNPACKED_SONG_SIZE))
        return nullptr;
    *size = UNPACKED_SONG_SIZE;
    return unpackedSongStorage;
}

}  // namespace kestrune
