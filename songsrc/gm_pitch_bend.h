// Pitch bend of one General MIDI channel: its range from RPN 0 and the two bend streams' values.
#pragma once

#include <cstdint>

namespace kestrune {

// Each bend stream step moves the bank's `transpose` by 1/32 semitone (3.125 cents), so a slow
// bend glides; a stream's 127 steps reach 3.97 semitones either way.
inline constexpr int BEND_STEPS_PER_SEMITONE = 32;

struct BendStreams {
    uint8_t up = 0, down = 0;
    bool clipped = false;  // the bend reaches beyond what a stream holds
    bool operator==(const BendStreams&) const = default;
};

class PitchBend {
  public:
    // Registered parameter selection and data entry (controllers 101, 100, 6, 38); returns
    // false for any other controller. Only RPN 0 (bend range) is kept.
    bool controller(uint8_t number, uint8_t value);
    void bend(uint8_t lsb, uint8_t msb) { value_ = static_cast<uint16_t>(msb << 7 | lsb); }
    // Reset all controllers: centre, range kept, no parameter selected.
    void reset();
    BendStreams streams() const;

  private:
    uint8_t rpnMsb_ = 127, rpnLsb_ = 127;  // 127, 127: none selected
    uint16_t rangeCents_ = 200;
    uint16_t value_ = 8192;
};

}  // namespace kestrune
