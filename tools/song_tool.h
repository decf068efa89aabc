// The kestrune-song command line: render, play, info, build, export-embedded and params.
#pragma once

#include <cstdint>
#include <span>

namespace kestrune {

inline constexpr int EXIT_BAD_INPUT = 1;
inline constexpr int EXIT_USAGE = 2;

// embedded is the image compiled into the program; empty in the build stage that makes it.
int runSongTool(int argc, char** argv, std::span<const uint8_t> embedded);

}  // namespace kestrune
