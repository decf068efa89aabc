// The texts the player prints to standard output, in the order printed.
#pragma once

namespace kestrune {

inline constexpr char BANNER_TITLE[] = "\nZarnholt Tiny Music Player Kestrune\n";
inline constexpr char BANNER_CREDITS[] =
    "Player, sequencer and synthesizer written by the Kestrune developers, 2025-2026\n";
// "\n\nNow Playing: 'Title' by Author\n", written for each player by kestrune_add_player.
extern const char BANNER_NOW_PLAYING[];
inline constexpr char BANNER_PROMPT[] = "\n\npress ESC to quit\n";

}  // namespace kestrune
