// The one place where the C interface reaches into the song player and the song compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "songsrc/file_reference.h"

namespace kestrune::sdk {

// A song player with its synthesizer; opaque outside song_session.cpp.
struct SongSession;

// Throws std::bad_alloc when the player's workspace cannot be had.
SongSession* newSession(uint32_t sampleRate, uint32_t seed);
void deleteSession(SongSession* session);
void reseedSession(SongSession& session, uint32_t seed);

// An image from bytes that hold an image, a song source or a MIDI file; from a file the same.
// Both throw std::runtime_error with "name: what" for bad input; file errors are FileError.
// A source's file references follow references; a file's may lead only inside its folder.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::vector<uint8_t> imageFromBytes(const uint8_t* bytes, size_t size, const std::string& name,
                                    FileReferences references);
std::vector<uint8_t> imageFromFile(const std::string& path);

// Checks and opens image (the session keeps it); returns the song's length in milliseconds.
// Throws std::runtime_error naming name when the player cannot play it at the session's rate.
int32_t openSong(SongSession& session, std::vector<uint8_t> image, const std::string& name);
void closeSong(SongSession& session);

void playSong(SongSession& session, int32_t startMs);
void stopSong(SongSession& session, int32_t fadeMs);
bool songPlaying(const SongSession& session);
// frames x 2 floats; no allocation, no system call.
void renderSong(SongSession& session, float* out, int32_t frames);
// Whole channel messages with running status, checked by the caller; at most MAX_MIDI_BYTES.
inline constexpr size_t MAX_MIDI_BYTES = 4095;
void sendMidi(SongSession& session, const uint8_t* bytes, size_t size);

}  // namespace kestrune::sdk
