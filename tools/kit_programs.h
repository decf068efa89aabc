// Which programs of a song image play drum kits, so that transposing leaves them alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

// Program numbers with the name of the drum group their kit plays.
using KitPrograms = std::vector<std::pair<int, std::string>>;

// The programs of image whose patch is, byte for byte, one of the built-in General MIDI bank's
// drum kits. A kit of one's own in a ready-made image is not recognised; an image the reader
// refuses has none.
KitPrograms bankKitPrograms(std::span<const uint8_t> image);

}  // namespace kestrune
