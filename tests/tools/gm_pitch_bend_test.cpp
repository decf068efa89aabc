// Pitch bend of a General MIDI channel: bend streams, the RPN 0 range and its limits.
#include "songsrc/gm_pitch_bend.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

BendStreams bent(PitchBend& b, int value) {
    b.bend(uint8_t(value & 127), uint8_t(value >> 7));
    return b.streams();
}

TEST(GmPitchBend, DefaultRangeIsTwoSemitonesInThirtySecondSteps) {
    PitchBend b;
    EXPECT_EQ(b.streams(), (BendStreams{0, 0, false}));
    EXPECT_EQ(bent(b, 16383), (BendStreams{64, 0, false})) << "full up: 2 semitones";
    EXPECT_EQ(bent(b, 0), (BendStreams{0, 64, false})) << "full down";
    EXPECT_EQ(bent(b, 8192 + 4096), (BendStreams{32, 0, false}));
    EXPECT_EQ(bent(b, 8193), (BendStreams{0, 0, false})) << "below half a step stays centred";
}

TEST(GmPitchBend, RangeComesFromRegisteredParameterZeroOnly) {
    PitchBend b;
    auto send = [&](uint8_t number, uint8_t value) { EXPECT_TRUE(b.controller(number, value)); };
    send(101, 0);
    send(100, 1);  // fine tuning, not the range
    send(6, 12);
    EXPECT_EQ(bent(b, 12288), (BendStreams{32, 0, false}));
    send(100, 0);
    send(6, 2);
    send(38, 50);  // 2.5 semitones
    EXPECT_EQ(bent(b, 12288), (BendStreams{40, 0, false}));
    send(101, 127);
    send(100, 127);  // none selected: data entry changes nothing
    send(6, 24);
    EXPECT_EQ(bent(b, 12288), (BendStreams{40, 0, false}));
    EXPECT_FALSE(b.controller(7, 100));
}

TEST(GmPitchBend, WideRangesClipAtTheStreamsReachAndResetCentres) {
    PitchBend b;
    b.controller(101, 0);
    b.controller(100, 0);
    b.controller(6, 12);
    EXPECT_EQ(bent(b, 0), (BendStreams{0, 127, true}));
    EXPECT_EQ(bent(b, 8192 + 2048), (BendStreams{96, 0, false})) << "3 semitones still fit";
    b.reset();
    EXPECT_EQ(b.streams(), (BendStreams{0, 0, false}));
    EXPECT_EQ(bent(b, 8192 + 2048), (BendStreams{96, 0, false})) << "reset keeps the range";
}

}  // namespace
}  // namespace kestrune
