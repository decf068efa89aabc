// Pitch bend of one General MIDI channel: its range from RPN 0 and the two bend streams' values.
#include "songsrc/gm_pitch_bend.h"

#include <cstdlib>

namespace kestrune {

namespace {
constexpr uint8_t DATA_ENTRY = 6, DATA_ENTRY_FINE = 38, RPN_LSB = 100, RPN_MSB = 101;
}  // namespace

bool PitchBend::controller(uint8_t number, uint8_t value) {
    const bool rangeSelected = rpnMsb_ == 0 && rpnLsb_ == 0;
    switch (number) {
        case RPN_MSB:
            rpnMsb_ = value;
            return true;
        case RPN_LSB:
            rpnLsb_ = value;
            return true;
        case DATA_ENTRY:
            if (rangeSelected) rangeCents_ = static_cast<uint16_t>(value * 100 + rangeCents_ % 100);
            return true;
        case DATA_ENTRY_FINE:
            if (rangeSelected)
                rangeCents_ =
                    static_cast<uint16_t>(rangeCents_ / 100 * 100 + (value < 100 ? value : 99));
            return true;
        default:
            return false;
    }
}

void PitchBend::reset() {
    value_ = 8192;
    rpnMsb_ = rpnLsb_ = 127;
}

BendStreams PitchBend::streams() const {
    const int64_t offset = int64_t{value_} - 8192;
    // Steps = offset / 8192 * cents / 100 * 32, rounded to nearest with ties away from zero.
    const int64_t num = std::llabs(offset) * rangeCents_ * BEND_STEPS_PER_SEMITONE;
    const int64_t den = 8192 * 100;
    const int64_t steps = (num + den / 2) / den;
    BendStreams s;
    const uint8_t v = static_cast<uint8_t>(steps > 127 ? 127 : steps);
    s.clipped = steps > 127;
    if (offset > 0) s.up = v;
    if (offset < 0) s.down = v;
    return s;
}

}  // namespace kestrune
