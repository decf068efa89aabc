// The embedded song as the player carries it: packed at build time, unpacked once at start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// Written by the build: the song image as one LZ4 block, its unpacked size, and
// zeroed room for the unpacked image (which costs the executable nothing).
extern const uint8_t PACKED_SONG[];
extern const size_t PACKED_SONG_SIZE;
extern const size_t UNPACKED_SONG_SIZE;
extern uint8_t unpackedSongStorage[];

// Unpacks packed into out; true only when it unpacks to exactly outSize bytes.
// Damaged bytes give false, never a read or write outside the two buffers.
bool unpackSong(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t outSize);

// Unpacks the embedded song into its storage and returns it with its size, or
// null when the packed bytes are damaged. Called once, before any playback.
const uint8_t* unpackEmbeddedSong(size_t* size);

}  // namespace kestrune
