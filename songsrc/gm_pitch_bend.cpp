// Pitch bend of one General MIDI channel: its range from RPN 0 and the two bend streams' values.
#include "songsrc/gm_pitch_bend.h"

#include <cstdlib>

#include "songsrc/gm_controls.h"
#include "synth/core/patch.h"

namespace kestrune {

namespace {
// MIDI controller numbers for data entry and registered parameter selection.
constexpr uint8_t DATA_ENTRY = 6, DATA_ENTRY_FINE = 38, RPN_LSB = 100, RPN_MSB = 101;

// Steps = reach / 8192 / 100 * 64 / step, rounded to nearest with ties away from zero.
int64_t stepsOf(int64_t reach, int step) {
    // With a 200-cent range bent fully up, reach is 8191 * 200; at step 2 this gives 64.5 before
    // flooring, so 64 steps of 3.125 cents, 200 cents.
    const int64_t den = int64_t{8192} * 100 * step;
    return (reach * 64 + den / 2) / den;
}
}  // namespace

bool PitchBend::controller(uint8_t number, uint8_t value) {
    // Read before the switch, so data entry acts on whichever parameter was selected earlier.
    const bool rangeSelected = rpnMsb_ == 0 && rpnLsb_ == 0;
    switch (number) {
        case RPN_MSB:
            rpnMsb_ = value;
            return true;
        case RPN_LSB:
            rpnLsb_ = value;
            return true;
        case DATA_ENTRY:
            // Coarse entry sets whole semitones and keeps the cents: 12 on a 200-cent range makes
            // 1200.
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

// The range is left alone, so a later bend still uses the last RPN 0 range.
void PitchBend::reset() {
    value_ = 8192;
    rpnMsb_ = rpnLsb_ = 127;
}

int64_t PitchBend::reach() const {
    return std::llabs(int64_t{value_} - 8192) * rangeCents_;
}

BendStreams PitchBend::streams(int step) const {
    const int64_t steps = stepsOf(reach(), step);
    BendStreams s;
    const uint8_t v = static_cast<uint8_t>(steps > 127 ? 127 : steps);
    s.clipped = steps > 127;
    if (value_ > 8192) s.up = v;
    // Only one direction is non-zero; at the centre, 8192, both stay 0.
    if (value_ < 8192) s.down = v;
    return s;
}

int bendStepFor(int64_t reach) {
    // A 1200-cent range bent fully gives 128 steps at step 6 and 110 at step 7, so 7.
    for (int step = BEND_STEP_DEFAULT; step < BEND_STEP_MAX; ++step) {
        if (stepsOf(reach, step) <= 127) return step;
    }
    return BEND_STEP_MAX;
}

uint8_t bendAmountAt(const uint8_t entry[3], int from, int to) {
    // entry[0] is the source stream, entry[1] the amount and entry[2] the destination.
    if (entry[2] != VoiceParam::TRANSPOSE) return entry[1];
    if (entry[0] == GM_BEND_UP_STREAM && entry[1] == 64 + from)
        return static_cast<uint8_t>(64 + to);
    if (entry[0] == GM_BEND_DOWN_STREAM && entry[1] == 64 - from)
        return static_cast<uint8_t>(64 - to);
    return entry[1];
}

void setBendStep(std::vector<uint8_t>& patch, int step) {
    // The count byte lies at MOD_COUNT; a shorter patch has no entries to change.
    if (patch.size() <= Patch::MOD_COUNT) return;
    const size_t count = patch[Patch::MOD_COUNT];
    for (size_t i = 0; i < count; ++i) {
        const size_t at = Patch::MOD_ENTRIES + Patch::MOD_ENTRY_BYTES * i;
        // Stops at the first entry that would run past the patch's end.
        if (at + 2 >= patch.size()) return;
        // Only entries still at the default step's amounts change.
        patch[at + 1] = bendAmountAt(&patch[at], BEND_STEP_DEFAULT, step);
    }
}

}  // namespace kestrune
