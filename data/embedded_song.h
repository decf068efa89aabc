// The song image compiled into the player.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

extern const uint8_t EMBEDDED_SONG[];
extern const size_t EMBEDDED_SONG_SIZE;

}  // namespace kestrune
