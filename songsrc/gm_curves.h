// General MIDI level curves: channel volume and expression as one gain stream value.
#pragma once

#include <cstdint>

namespace kestrune {

// The bank's patches scale their volume linearly by the gain stream; General MIDI asks for
// 40 log10 of each controller's value (a square law), volume and expression multiplied.
// Returns 127 (volume 127, expression 127) down to 0, rounded to nearest.
uint8_t gmGainStream(uint8_t volume, uint8_t expression);

}  // namespace kestrune
