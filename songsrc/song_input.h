// Tells song images, MIDI files and song sources apart by their first bytes, and turns any of
// them into a song image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "songsrc/song_compiler.h"

namespace kestrune {

enum class InputKind { SongImage, Midi, Source };

// A MIDI file starts with "MThd"; a source is text (no NUL or other control bytes besides
// tab, line feed and carriage return at its start); anything else is taken for an image.
InputKind detectInputKind(std::span<const uint8_t> bytes);
// The same for a file; throws SongError naming path when it cannot be read.
InputKind detectFileKind(const std::string& path);

// A source compiles as a manifest, a MIDI file with the General MIDI bank.
CompiledSong compileSource(const std::string& path, InputKind kind);

// Reads path: an image as it stands, a MIDI file or a source compiled (their warnings land in
// warnings, and the programs the compiler placed drum kits on in drumPrograms when given).
// Throws SongError naming path for bad input.
std::vector<uint8_t> loadSongImage(
    const std::string& path, std::vector<std::string>& warnings,
    std::vector<std::pair<int, std::string>>* drumPrograms = nullptr);

}  // namespace kestrune
