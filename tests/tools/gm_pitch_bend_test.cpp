// Pitch bend of a General MIDI channel: bend streams, the RPN 0 range and its limits.
#include "songsrc/gm_pitch_bend.h"

#include <gtest/gtest.h>

#include "songsrc/gm_controls.h"
#include "synth/core/patch.h"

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

TEST(GmPitchBend, TheStepIsTheFinestThatHoldsTheFurthestBend) {
    constexpr int64_t CENTS = 8192;  // a reach of one cent
    struct {
        int64_t reach;
        int step;
    } cases[] = {
        {0, 2},
        {8191 * 200, 2},     // full up on the default range
        {398 * CENTS, 2},    // 127.36 steps of 1/32 round to 127
        {399 * CENTS, 3},    // 127.68 steps round to 128: no longer fits
        {600 * CENTS, 4},    // 6 semitones: 96 steps of 1/16
        {8191 * 1200, 7},    // full up on 12 semitones: 110 steps of 7/64
        {8192 * 2400, 13},   // full down on 24 semitones: 118 steps of 13/64
        {8192 * 12799, 63},  // beyond what any step holds
    };
    for (const auto& c : cases) EXPECT_EQ(bendStepFor(c.reach), c.step) << c.reach;
}

TEST(GmPitchBend, StreamsCountInTheStepGiven) {
    PitchBend b;
    b.controller(101, 0);
    b.controller(100, 0);
    b.controller(6, 12);
    EXPECT_EQ(bent(b, 8192 + 4096), (BendStreams{127, 0, true})) << "the bank's own step";
    EXPECT_EQ(b.streams(4), (BendStreams{96, 0, false})) << "6 semitones in 1/16";
    EXPECT_EQ(bent(b, 0), (BendStreams{0, 127, true}));
    EXPECT_EQ(b.streams(7), (BendStreams{0, 110, false})) << "12 semitones in 7/64";
}

TEST(GmPitchBend, SetBendStepChangesOnlyTheBankBendEntries) {
    constexpr uint8_t T = VoiceParam::TRANSPOSE;
    std::vector<uint8_t> patch(Patch::MOD_ENTRIES, 64);
    const std::vector<uint8_t> entries = {
        GM_BEND_UP_STREAM,
        66,
        T,  // bend up
        GM_BEND_DOWN_STREAM,
        62,
        T,  // bend down
        GM_BEND_UP_STREAM,
        70,
        T,  // an amount of the patch's own
        GM_BEND_UP_STREAM,
        66,
        5,  // another destination
        1,
        66,
        T,  // another source
    };
    patch[Patch::MOD_COUNT] = 5;
    patch.insert(patch.end(), entries.begin(), entries.end());
    std::vector<uint8_t> expected = patch;
    expected[Patch::MOD_ENTRIES + 1] = 64 + 7;
    expected[Patch::MOD_ENTRIES + 4] = 64 - 7;
    setBendStep(patch, 7);
    EXPECT_EQ(patch, expected);
    std::vector<uint8_t> cut(patch.begin(), patch.begin() + Patch::MOD_ENTRIES + 2);
    cut[Patch::MOD_COUNT] = 5;
    setBendStep(cut, 9);  // a count beyond the entries present reads nothing past the end
    EXPECT_EQ(cut[Patch::MOD_ENTRIES + 1], 64 + 7);
}

}  // namespace
}  // namespace kestrune
