// Recognises audio files by their first bytes, so that one given as a song is named for what it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrune {

// "WAV", "FLAC" and so on, or nullptr for bytes no audio format here starts with.
const char* audioFileKind(std::span<const uint8_t> bytes);

// Throws SongError naming path when bytes are an audio file.
void refuseAudioFile(std::span<const uint8_t> bytes, const std::string& path);

}  // namespace kestrune
