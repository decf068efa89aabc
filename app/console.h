// Writes the player's texts to standard output.
#pragma once

namespace kestrune {

// Writes the NUL-terminated text with one write call; the result is ignored.
void writeConsole(const char* text);

}  // namespace kestrune
