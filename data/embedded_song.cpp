// Placeholder embedded song image, replaced by a real one.
#include "data/embedded_song.h"

namespace kestrune {
const uint8_t EMBEDDED_SONG[] = {0};
const size_t EMBEDDED_SONG_SIZE = 0;
}  // namespace kestrune
