// Listening adjustments made to a copy of a song image: transposition and tempo.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr int MAX_TRANSPOSE = 48;
inline constexpr double MIN_TEMPO_PERCENT = 10.0;
inline constexpr double MAX_TEMPO_PERCENT = 1000.0;

struct SongAdjustment {
    int semitones = 0;            // added to every patch's transpose
    double tempoPercent = 100.0;  // every tempo of the song, scaled
    bool any() const { return semitones != 0 || tempoPercent != 100.0; }
};

// The image with every patch's transpose moved and every tempo scaled. Throws SongError naming
// name when the image is refused or a patch would leave the transpose range.
std::vector<uint8_t> adjustSong(std::span<const uint8_t> image, const std::string& name,
                                const SongAdjustment& adjustment);

}  // namespace kestrune
