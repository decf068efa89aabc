// The per-frame parameter reload: sources, amount factor, clamping and destinations.
#include <gtest/gtest.h>

#include <utility>

#include "engine_harness.h"

namespace kestrune::test {
namespace {

// Voice destination 31 and channel destination 71 are distortion settings of a distortion
// that is off (mode 0), so any value is harmless to render.
struct ModCase {
    // The name also labels the generated test.
    const char* name;
    // Each pair is a patch byte index and the value written to it.
    std::vector<std::pair<int, uint8_t>> bytes;
    // Each entry is source, amount and destination, in the order passed to mod.
    std::vector<std::array<uint8_t, 3>> mods;
    uint8_t note;
    uint8_t velocity;
    // Values below 59 index the voice parameters, and values from 59 index the channel parameters
    // at destination - 59.
    int destination;
    float expected;
};

class Modulation : public ::testing::TestWithParam<ModCase> {};

TEST_P(Modulation, FirstFrameAfterNoteOn) {
    const ModCase& c = GetParam();
    TestPatch patch = simplePatch().poly(4);
    for (const auto& [byte, value] : c.bytes) patch.set(byte, value);
    for (const auto& m : c.mods) patch.mod(m[0], m[1], m[2]);
    EngineHarness h({patch});
    h.midi({0x90, c.note, c.velocity});
    // One sample is enough to run the first frame's reload, so the parameters reflect the note
    // just started.
    h.render(1);
    const float got = c.destination < 59 ? h.probe().voiceParams()[0][c.destination]
                                         : h.probe().channelParams()[0][c.destination - 59];
    EXPECT_EQ(got, c.expected);
}

// Each entry adds source × (amount − 64) / 64 to its destination, then clamps the result to
// 0..128. For example, velocity 127 at amount 127 adds 127 × 63 / 64 = 125.015625, and amount 0
// subtracts velocity 100 in full. A byte no entry targets keeps even 200. Controller 7 at 127 with
// amount 106 gives 127 × 42 / 64 = 83.34375. Note 60 read by source 200 at amount 96 gives 22, so
// that source adds 12 there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Modulation,
    ::testing::Values(
        ModCase{"UnmodulatedByteAbove128PassesThrough",
                {{31, 200}},
                {{0, 127, 30}},
                60,
                100,
                31,
                200.0f},
        ModCase{"NeutralEntryStillClamps", {{31, 200}}, {{0, 64, 31}}, 60, 100, 31, 128.0f},
        ModCase{"VelocityFullAmount", {}, {{0, 127, 31}}, 60, 127, 31, 125.015625f},
        ModCase{"VelocityAmountZeroSubtracts", {{31, 120}}, {{0, 0, 31}}, 60, 100, 31, 20.0f},
        ModCase{"NegativeResultClampsToZero", {{31, 20}}, {{0, 0, 31}}, 60, 100, 31, 0.0f},
        // Note 112 gives the note source 128; amount 94 adds 60, amount 44 subtracts 40.
        ModCase{"ClampAfterEachEntryUpFirst",
                {{31, 100}},
                {{12, 94, 31}, {12, 44, 31}},
                112,
                100,
                31,
                88.0f},
        ModCase{"ClampAfterEachEntryDownFirst",
                {{31, 100}},
                {{12, 44, 31}, {12, 94, 31}},
                112,
                100,
                31,
                120.0f},
        ModCase{
            "ChannelClampOrder", {{71, 100}}, {{12, 94, 71}, {12, 44, 71}}, 112, 100, 71, 88.0f},
        ModCase{"AnySourceFrom12IsTheNote", {{31, 10}}, {{200, 96, 31}}, 60, 100, 31, 22.0f},
        ModCase{"Controller7Reads127AfterInit", {{59, 0}}, {{7, 106, 59}}, 60, 100, 59, 83.34375f},
        ModCase{"DestinationsFrom88ChangeNothingVoice",
                {{31, 200}},
                {{0, 127, 88}, {0, 0, 255}},
                60,
                100,
                31,
                200.0f},
        ModCase{"DestinationsFrom88ChangeNothingChannel",
                {{87, 200}},
                {{0, 127, 88}},
                60,
                100,
                87,
                200.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModulationPass, ChannelUsesThisFramesEnvelopeOfItsLastVoice) {
    TestPatch patch = simplePatch().poly(4).mod(8, 96, 71);
    EngineHarness h({patch});
    h.midi({0x90, 60, 100, 0x90, 64, 100});
    for (int frame = 0; frame < 3; ++frame) {
        h.render(128);
        const float out = h.probe().voices()[1].envelope1.output;
        ASSERT_GT(out, 0.0f);
        // Amount 96 gives a factor of 32 / 64 = 0.5. Voice 1's output is read after the same
        // frame, so the channel uses this frame's envelope of its last voice, not the previous
        // frame's.
        EXPECT_EQ(h.probe().channelParams()[0][71 - 59], std::min(out * 0.5f, 128.0f));
    }
}

TEST(ModulationPass, ChannelWithoutNotesReadsVoiceZero) {
    // Channels 0 and 3 both play program 0; only channel 0 has notes at first.
    EngineHarness h({simplePatch().poly(4).mod(0, 127, 71)});
    h.midi({0x90, 60, 100});
    h.render(128);
    // Channel 3 has no notes yet, so it reads voice 0's velocity of 100: 100 × 63 / 64 = 98.4375.
    EXPECT_EQ(h.probe().channelParams()[3][71 - 59], 98.4375f);
    h.midi({0x93, 60, 20});
    h.render(128);
    EXPECT_EQ(h.probe().lastVoice()[3], 1);
    // After its own note, channel 3's last voice is voice 1, which has velocity 20: 20 × 63 / 64 =
    // 19.6875.
    EXPECT_EQ(h.probe().channelParams()[3][71 - 59], 19.6875f);
}

TEST(ModulationPass, ControllersFollowMessagesAndProgramChanges) {
    EngineHarness h({simplePatch().poly(4).mod(1, 96, 71).mod(7, 96, 31)});
    h.midi({0x90, 60, 100, 0xB0, 1, 100, 7, 0});
    h.render(128);
    // Controller 1 at 100 with amount 96 gives 100 × 32 / 64 = 50. Controller 7, set to 0, gives
    // voice byte 31 the value 0.
    EXPECT_EQ(h.probe().channelParams()[0][71 - 59], 50.0f);
    EXPECT_EQ(h.probe().voiceParams()[0][31], 0.0f);
    h.midi({0xC0, 0});  // same program: controllers 1..6 read 0 again
    h.render(128);
    EXPECT_EQ(h.probe().channelParams()[0][71 - 59], 0.0f);
}

}  // namespace
}  // namespace kestrune::test
