// Listening adjustments made to a copy of a song image: transposition and tempo.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/kit_programs.h"

namespace kestrune {

inline constexpr int MAX_TRANSPOSE = 48;
inline constexpr double MIN_TEMPO_PERCENT = 10.0;
inline constexpr double MAX_TEMPO_PERCENT = 1000.0;

struct SongAdjustment {
    int semitones = 0;            // added to the transpose of every patch but the drum kits
    double tempoPercent = 100.0;  // every tempo of the song, scaled
    bool any() const { return semitones != 0 || tempoPercent != 100.0; }
};

// The image with every patch's transpose moved and every tempo scaled. Drum kits keep their
// pitch: those in kits (what the compiler placed) and those the built-in bank's kits are
// recognised in. A patch shared by a kit and a pitched program moves. Throws SongError naming
// name when the image is refused or a patch would leave the transpose range.
std::vector<uint8_t> adjustSong(std::span<const uint8_t> image, const std::string& name,
                                const SongAdjustment& adjustment, const KitPrograms& kits = {});

}  // namespace kestrune
