// Pitch bend of one General MIDI channel: its range from RPN 0 and the two bend streams' values.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrune {

// A bend stream step moves the bank's `transpose` by `step` 64ths of a semitone: the bank's bend
// entries have amounts 64 + step (up) and 64 - step (down). The bank's patches come with step 2
// (1/32 semitone, 3.125 cents), whose 127 steps reach 3.97 semitones either way; an imported song
// that bends further gets a coarser step, just fine enough to reach its furthest bend.
inline constexpr int BEND_STEP_DEFAULT = 2;
inline constexpr int BEND_STEP_MAX = 63;  // the largest amount an entry holds is 127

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
    BendStreams streams(int step = BEND_STEP_DEFAULT) const;
    // How far the bend stands from the centre, in cents times 8192.
    int64_t reach() const;
    // The furthest a bend can reach with the range RPN 0 holds now, in the same unit.
    int64_t widestReach() const { return int64_t{8192} * rangeCents_; }

  private:
    uint8_t rpnMsb_ = 127, rpnLsb_ = 127;  // 127, 127: none selected
    uint16_t rangeCents_ = 200;
    uint16_t value_ = 8192;
};

// The finest step (BEND_STEP_DEFAULT at least) whose streams hold a bend of this reach, or
// BEND_STEP_MAX when none does.
int bendStepFor(int64_t reach);
// The amount a modulation entry (source, amount, destination) has once a patch's bend entries
// move from step `from` to step `to`: bend entries (on `transpose` from a bend stream, at `from`)
// change, any other entry keeps its amount.
uint8_t bendAmountAt(const uint8_t entry[3], int from, int to);
// Sets the step of a patch's bend entries (on `transpose` from the bend streams with the bank's
// default amounts); other entries stay.
void setBendStep(std::vector<uint8_t>& patch, int step);

}  // namespace kestrune
