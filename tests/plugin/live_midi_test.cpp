// Live drums: where each drum group plays, which program its kit borrows, and what happens when the
// host takes a channel or a program back, or leaves no channel free.
#include "plugin/live_midi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "plugin/bank.h"

namespace kestrune::plugin {
namespace {

struct Live {
    std::unique_ptr<Bank> bank = defaultBank();
    void* workspace =
        ::operator new (ENGINE_WORKSPACE_BYTES, std::align_val_t{Engine::WORKSPACE_ALIGNMENT});
    Engine engine{workspace};
    LiveMidi midi;

    Live() {
        std::memset(workspace, 0, ENGINE_WORKSPACE_BYTES);
        engine.init(bank->patchMap, PLAYER_RATE_FOR_TEST);
        midi.reset(engine, *bank);
    }
    ~Live() { ::operator delete (workspace, std::align_val_t{Engine::WORKSPACE_ALIGNMENT}); }
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    static constexpr int32_t PLAYER_RATE_FOR_TEST = 44100;

    void play(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> m(bytes);
        midi.play(m.data(), static_cast<uint32_t>(m.size()), engine, *bank);
    }
    int program(int channel) const {
        int32_t programs[16];
        engine.programs(programs);
        return programs[channel];
    }
    // The patch a channel plays is the kit of `group`.
    bool playsKit(int channel, int group) const {
        return bank->patch(program(channel)) == bank->slot(PROGRAM_COUNT + group);
    }
};

constexpr int KICK = 0, SNARE = 1, HATS = 2;

TEST(LiveDrums, GroupsTakeTheDrumChannelThenChannelsTheHostLeavesFree) {
    Live live;
    live.play({0x90, 60, 100});  // the host plays channel 1
    live.play({0x99, 36, 100});  // kick
    live.play({0x99, 38, 100});  // snare
    live.play({0x99, 42, 100});  // hats
    EXPECT_TRUE(live.playsKit(9, KICK));
    EXPECT_TRUE(live.playsKit(1, SNARE));
    EXPECT_TRUE(live.playsKit(2, HATS));
    EXPECT_EQ(live.program(9), 127);
    EXPECT_EQ(live.program(1), 126);
    EXPECT_EQ(live.program(0), 0);
    EXPECT_EQ(live.bank->patch(0), live.bank->slot(0)) << "the host's programs keep their patches";
}

TEST(LiveDrums, TheHostTakesBackAChannelAndAProgram) {
    Live live;
    live.play({0x99, 36, 100});
    live.play({0x99, 38, 100});  // snare on channel 1
    ASSERT_TRUE(live.playsKit(0, SNARE));
    live.play({0x90, 60, 100});  // the host plays channel 1: its own program 0 again
    EXPECT_EQ(live.program(0), 0);
    EXPECT_EQ(live.bank->patch(0), live.bank->slot(0));
    live.play({0x99, 38, 100});  // the snare moves on
    EXPECT_TRUE(live.playsKit(1, SNARE));

    live.play({0xC2, 127});  // the host chooses the program the kick borrowed
    EXPECT_EQ(live.program(2), 127);
    EXPECT_EQ(live.bank->patch(127), live.bank->slot(127)) << "program 127 is the host's again";
    EXPECT_TRUE(live.playsKit(9, KICK)) << "the kick borrowed another program";
    EXPECT_NE(live.program(9), 127);
}

TEST(LiveDrums, WithNoChannelFreeAGroupPlaysOnARelatedGroupsChannel) {
    Live live;
    for (uint8_t c = 0; c < 16; ++c) {
        if (c != 9) live.play({static_cast<uint8_t>(0x90 | c), 60, 100});
    }
    live.play({0x99, 36, 100});  // kick: the drum channel itself
    live.play({0x99, 38, 100});  // snare: no channel left, so the kick's
    live.play({0x99, 42, 100});  // hats: cymbals have none, so the snare's, which is the kick's
    EXPECT_TRUE(live.playsKit(9, KICK));
    int32_t voices[17];
    live.engine.voiceCounts(voices);
    // The kick kit's polyphony may be below three; the other channels hold the host's note alone.
    EXPECT_GE(voices[9], 2) << "the drums sound on the drum channel";
    for (int c = 0; c < 15; ++c) {
        if (c == 9) continue;
        EXPECT_EQ(live.program(c), 0) << "channel " << c + 1;
        EXPECT_EQ(voices[c], 1) << "channel " << c + 1;
    }
}

}  // namespace
}  // namespace kestrune::plugin
