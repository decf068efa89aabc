// Loads what `play` is given (song image, song source or MIDI file) as a song image to play.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

struct PlayInput {
    std::vector<uint8_t> image;
    std::string title;
    std::vector<std::string> watch;  // the files whose edits call for a rebuild
    std::vector<std::string> warnings;
    std::vector<std::pair<int, std::string>> drumPrograms;  // program, drum group
};

// Reads path (the embedded song when empty) into an image. Throws SongError naming the file
// and what is wrong with it.
PlayInput loadSongForPlay(const std::string& path, std::span<const uint8_t> embedded);

}  // namespace kestrune
