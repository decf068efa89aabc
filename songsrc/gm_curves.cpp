// General MIDI level curves: channel volume and expression as one gain stream value.
#include "songsrc/gm_curves.h"

namespace kestrune {

uint8_t gmGainStream(uint8_t volume, uint8_t expression) {
    const uint64_t v = volume > 127 ? 127 : volume;
    const uint64_t e = expression > 127 ? 127 : expression;
    constexpr uint64_t FULL = 127ull * 127 * 127 * 127;
    return static_cast<uint8_t>((v * v * e * e * 127 + FULL / 2) / FULL);
}

}  // namespace kestrune
