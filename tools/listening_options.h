// The options play and render share for listening: gain, transposition and tempo.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/song_adjust.h"

namespace kestrune {

inline constexpr double MIN_GAIN_DB = -60.0;
inline constexpr double MAX_GAIN_DB = 24.0;

struct ListeningOptions {
    double gainDb = 0.0;
    SongAdjustment adjust;
    float linearGain() const;
};

// Adds --gain, --transpose and --tempo to command; returns the --gain option (render's
// --normalize excludes it).
CLI::Option* addListeningOptions(CLI::App& command, ListeningOptions& options);

}  // namespace kestrune
