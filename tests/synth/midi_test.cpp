// Message parsing, running status, controllers, program changes and voice allocation.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_harness.h"

namespace kestrune::test {
namespace {

// memcmp compares every byte of the engine object, padding included, so any stray write counts as
// a change.
bool sameState(const SynthEngine& a, const std::vector<uint8_t>& snapshot) {
    return std::memcmp(&a, snapshot.data(), sizeof(SynthEngine)) == 0;
}

std::vector<uint8_t> snapshot(const SynthEngine& e) {
    std::vector<uint8_t> s(sizeof(SynthEngine));
    std::memcpy(s.data(), &e, sizeof(SynthEngine));
    return s;
}

TEST(Midi, RunningStatusCarriesAcrossBuffers) {
    EngineHarness h({simplePatch().poly(8)});
    h.midi({0x90, 60, 100, 62, 100});
    ASSERT_EQ(h.voicesOn(0), 2);
    EXPECT_EQ(h.probe().voices()[0].noteNumber, 60);
    EXPECT_EQ(h.probe().voices()[1].noteNumber, 62);
    // No status byte is given here, so 0x90 from the previous buffer applies. Velocity 0 acts as a
    // note-off and releases only voice 1, which holds note 62.
    h.midi({62, 0});  // a note-on with velocity 0 under the previous buffer's status
    EXPECT_EQ(h.probe().voices()[0].gate, 1);
    EXPECT_EQ(h.probe().voices()[1].gate, 0);
}

TEST(Midi, BuffersWithoutEffectChangeNothing) {
    EngineHarness h({simplePatch().poly(8)});
    const auto before = snapshot(*h);
    h.midi({});                // only the end marker
    // These data bytes arrive with no status set since init, so the parser ignores them.
    h.midi({60, 100, 62, 1});  // data bytes with no status since init
    EXPECT_TRUE(sameState(*h, before));
}

TEST(Midi, EndMarkerInADataPlaceEndsTheBuffer) {
    struct Case {
        std::vector<uint8_t> bytes;
        int voices;  // voices the buffer itself starts
    };
    // The last case is a note byte of 0x85 under running status: it becomes a note-off status
    // whose data bytes would start at the end marker.
    const Case cases[] = {
        {{0x93, MESSAGE_END}, 0},
        {{0x93, 60, MESSAGE_END}, 0},
        {{0xB3, 4, MESSAGE_END}, 0},
        {{0xC3, MESSAGE_END}, 0},
        {{0xD3, MESSAGE_END}, 0},
        {{0xE3, 1, MESSAGE_END}, 0},
        {{0x93, 60, 100, 0x85, MESSAGE_END}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EngineHarness h({simplePatch().poly(8)});
        // Notes on channel 1 behind the end marker, which the parser must never reach.
        std::vector<uint8_t> bytes = c.bytes;
        // Channel 1's notes sit after the case's own end marker. They may only sound if the parser
        // reads past it.
        bytes.insert(bytes.end(), {0x91, 61, 100, 0x91, 62, 100, MESSAGE_END});
        h->processMidi(bytes.data());
        EXPECT_EQ(h.voicesOn(1), 0);
        // Index 16 is the count over all channels. The last case shows this: its note is on
        // channel 3, yet it counts here.
        int32_t counts[17];
        h->getVoiceCounts(counts);
        EXPECT_EQ(counts[16], c.voices);
    }
}

TEST(Midi, ResetReturnsToInitAndClearsRunningStatus) {
    EngineHarness h({simplePatch().poly(8)});
    h.midi({0x90, 60, 100, 0xB3, 5, 70});
    h.render(256);
    // The data bytes after the reset must not start a note.
    h.midi({0xFF, 64, 100});
    // A running status of 0 is why the 64, 100 after 0xFF starts no note.
    EXPECT_EQ(h.probe().runningStatus(), 0);
    EXPECT_EQ(h.voicesOn(16), 0);
    // controller[k] holds controller k + 1. After the reset, channel 3's controller 5, which was
    // set to 70, reads 0 again, and controller 7 reads 127.
    EXPECT_EQ(h.probe().channelControls()[3].controller[4], 0);
    EXPECT_EQ(h.probe().channelControls()[3].controller[6], 127);

    // Silent until the song-wide settings are given again.
    h.midi({0x90, 60, 100});
    // The reset also clears the song-wide settings, so a note renders silence until setGlobals is
    // called again.
    EXPECT_TRUE(allZero(h.render(512)));
    h->setGlobals(h.globals.data());
    EXPECT_FALSE(allZero(h.render(512)));
}

TEST(Midi, DataAfterSystemStatusIsSkipped) {
    EngineHarness h({simplePatch().poly(8)});
    // The system byte 0xF8 does not become a running status, so 60, 100 are skipped. The 0x91 note
    // then takes voice 0.
    h.midi({0xF8, 60, 100, 0x91, 61, 100});
    EXPECT_EQ(h.voicesOn(16), 1);
    EXPECT_EQ(h.voicesOn(1), 1);
    EXPECT_EQ(h.probe().voices()[0].noteNumber, 61);
}

TEST(Midi, NoteOffReleasesOnlyTheLowestHeldVoiceOfThatNote) {
    EngineHarness h({simplePatch().poly(8)});
    h.midi({0x90, 60, 100, 60, 90, 0x91, 60, 100});
    // The release of note 61 on channel 1 matches no voice. Each release of note 60 on channel 0
    // frees only one of its two voices, starting with voice 0.
    h.midi({0x81, 61, 0, 0x80, 60, 0});
    EXPECT_EQ(h.probe().voices()[0].gate, 0);
    EXPECT_EQ(h.probe().voices()[1].gate, 1);
    EXPECT_EQ(h.probe().voices()[2].gate, 1);  // same note on another channel
    h.midi({0x80, 60, 0});
    EXPECT_EQ(h.probe().voices()[1].gate, 0);
}

TEST(Midi, PolyphonyOneReusesTheChannelsVoice) {
    EngineHarness h({simplePatch().poly(1)});
    h.midi({0x90, 60, 100});
    h.render(128);
    h.midi({0x90, 67, 100});
    EXPECT_EQ(h.voicesOn(0), 1);
    EXPECT_EQ(h.probe().voiceChannel()[0], 0);
    EXPECT_EQ(h.probe().voices()[0].noteNumber, 67);
    // Stamps count note-ons from 0, so the second note carries stamp 1.
    EXPECT_EQ(h.probe().voiceStamp()[0], 1u);
}

TEST(Midi, AllVoicesBusyStealsOldestReleasedAnywhere) {
    EngineHarness h({simplePatch().poly(64)});
    for (int v = 0; v < 64; ++v) {
        h.midi({static_cast<uint8_t>(0x90 | (v % 4)), static_cast<uint8_t>(30 + v), 100});
    }
    ASSERT_EQ(h.voicesOn(16), 64);
    // Voice v holds note 30 + v on channel v % 4. Voice 7 is released after voice 10 but has the
    // older stamp, 7 against 10, so it is stolen first.
    h.midi({0x82, 30 + 10, 0, 0x83, 30 + 7, 0});  // voices 10 (channel 2) and 7 (channel 3)
    h.midi({0x90, 100, 100});
    EXPECT_EQ(h.probe().voiceChannel()[7], 0);
    EXPECT_EQ(h.probe().voices()[7].noteNumber, 100);
    EXPECT_EQ(h.probe().lastVoice()[0], 7);
    h.midi({0x90, 101, 100});
    EXPECT_EQ(h.probe().voiceChannel()[10], 0);
    // With no voice released, the oldest stamp wins, which is voice 0 with stamp 0. The counter
    // reads 67, one for each of the 64 + 3 note-ons.
    h.midi({0x90, 102, 100});  // nothing released now: the oldest, voice 0
    EXPECT_EQ(h.probe().voices()[0].noteNumber, 102);
    EXPECT_EQ(h.probe().noteCounter(), 67u);
}

// Voice choice from hand-made allocation states.
struct VoiceState {
    int voice;
    int channel;
    uint32_t stamp;
    bool held;
};

struct AllocationCase {
    const char* name;
    int polyphony;
    bool fillAllHeld;  // first allocate all 64 voices, held, to channel 9 with stamps 100 + v
    std::vector<VoiceState> voices;
    int expected;
};

class Allocation : public ::testing::TestWithParam<AllocationCase> {};

// place writes the allocation arrays directly. The note counter is set to 1000 so that every
// placed stamp counts as older, and chooseVoice returns -1 when no voice may be used.
TEST_P(Allocation, ChoosesVoice) {
    const AllocationCase& c = GetParam();
    EngineHarness h({simplePatch().poly(static_cast<uint8_t>(c.polyphony))});
    auto place = [&](const VoiceState& s) {
        h.probe().voiceChannel()[s.voice] = s.channel;
        h.probe().voiceStamp()[s.voice] = s.stamp;
        h.probe().voices()[s.voice].gate = s.held ? 1 : 0;
    };
    if (c.fillAllHeld)
        for (int v = 0; v < 64; ++v) place({v, 9, 100u + static_cast<uint32_t>(v), true});
    for (const VoiceState& s : c.voices) place(s);
    h.probe().noteCounter() = 1000;
    EXPECT_EQ(h.probe().chooseVoice(0), c.expected);
}

// Below polyphony, a voice still owned by a channel, even a released one, is passed over for an
// unowned voice. At polyphony, only the channel's own voices qualify: released before held, then
// the oldest stamp. When all 64 voices are busy, the oldest released voice on any channel wins,
// then the oldest held one. Ties go to the lowest index, as with voices 30 and 40, both stamped
// 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, Allocation,
    ::testing::Values(
        AllocationCase{"LowestFreeVoice", 4, false, {{0, 1, 5, true}, {1, 0, 6, false}}, 2},
        AllocationCase{"FreeVoiceBeforeAnyStealing", 4, false, {{0, 0, 1, false}}, 1},
        AllocationCase{"AllBusyOldestReleasedAnywhere",
                       4,
                       true,
                       {{40, 3, 50, false}, {20, 5, 60, false}, {30, 2, 50, false}},
                       30},
        AllocationCase{"AllBusyNoneReleasedOldest", 4, true, {{37, 4, 3, true}}, 37},
        AllocationCase{"AllBusyEqualStampsLowestIndex",
                       4,
                       true,
                       {{9, 0, 2, true}, {5, 1, 2, true}, {50, 1, 2, true}},
                       5},
        AllocationCase{"AtPolyphonyOwnReleasedVoice",
                       2,
                       false,
                       {{3, 0, 1, true}, {7, 0, 2, false}, {9, 1, 0, false}},
                       7},
        AllocationCase{"AtPolyphonyOldestOwnVoiceNeverAnother",
                       2,
                       false,
                       {{3, 0, 5, true}, {7, 0, 2, true}, {1, 4, 0, false}},
                       7},
        AllocationCase{"AtPolyphonyEqualStampsLowestIndex",
                       3,
                       false,
                       {{12, 0, 4, false}, {8, 0, 4, false}, {2, 0, 1, true}},
                       8},
        AllocationCase{"PolyphonyZeroDropsTheNote", 0, false, {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Midi, ProgramChange) {
    EngineHarness h({simplePatch().poly(4), simplePatch().poly(4)});
    // This sets controllers 1, 6 and 7 to 50, 60 and 70.
    h.midi({0x90, 60, 100, 0xB0, 1, 50, 6, 60, 7, 70});
    h.midi({0xC0, 0});  // same program: voices keep sounding, controllers 1..6 zeroed
    EXPECT_EQ(h.voicesOn(0), 1);
    EXPECT_EQ(h.probe().channelControls()[0].controller[0], 0);
    EXPECT_EQ(h.probe().channelControls()[0].controller[5], 0);
    EXPECT_EQ(h.probe().channelControls()[0].controller[6], 70);

    h.render(128);
    const Envelope before = h.probe().voices()[0].envelope1;
    // 0x81 loses its top bit and selects program 1. The voices leave the channel with their gate
    // and envelope unchanged.
    h.midi({0xC0, 0x81});  // program 1 (top bit dropped): the channel falls silent at once
    int32_t programs[16];
    h->getPrograms(programs);
    EXPECT_EQ(programs[0], 1);
    EXPECT_EQ(h.voicesOn(0), 0);
    // Freed without release or reset.
    EXPECT_EQ(h.probe().voices()[0].gate, 1);
    EXPECT_EQ(h.probe().voices()[0].envelope1.state, before.state);
    EXPECT_EQ(h.probe().voices()[0].envelope1.level, before.level);
}

TEST(Midi, ControlChanges) {
    EngineHarness h({simplePatch().poly(4)});
    h.midi({0x90, 60, 100, 62, 100, 0x91, 64, 100});
    h.render(128);

    // The pairs set controllers 3, 0, 8 and 119. Only controller 3 is kept, in slot 2.
    h.midi({0xB0, 3, 77, 0, 5, 8, 9, 119, 10});  // only controller 3 is kept
    EXPECT_EQ(h.probe().channelControls()[0].controller[2], 77);
    auto before = snapshot(*h);
    // Controllers 121 and 122 leave every byte of the engine unchanged.
    h.midi({0xB0, 121, 0, 122, 0});
    EXPECT_TRUE(sameState(*h, before));

    h.midi({0xB0, 123, 0});  // all notes off: released, still sounding
    EXPECT_EQ(h.voicesOn(0), 2);
    EXPECT_EQ(h.probe().voices()[0].gate, 0);
    EXPECT_EQ(h.probe().voices()[1].gate, 0);
    EXPECT_EQ(h.probe().voices()[2].gate, 1);

    // Channel 0's two voices are freed and reset, while channel 1's voice keeps sounding.
    h.midi({0xB0, 120, 0});  // all sound off: freed and reset at once
    EXPECT_EQ(h.voicesOn(0), 0);
    EXPECT_EQ(h.voicesOn(1), 1);
    EXPECT_EQ(h.probe().voices()[0].envelope1.state, EnvState::Off);
}

TEST(Midi, SpeechHooksOnChannel15Only) {
    EngineHarness h({simplePatch().poly(4)});
    auto armGates = [&] { h.probe().speech().noteOnGate = h.probe().speech().noteOffGate = 1; };
    armGates();
    // Channel 14's note and controller messages leave both gates armed at 1.
    h.midi({0x9E, 60, 100, 0x8E, 60, 0, 0xBE, 123, 0});
    EXPECT_EQ(h.probe().speech().noteOnGate, 1);
    EXPECT_EQ(h.probe().speech().noteOffGate, 1);

    h.midi({0x9F, 60, 100});
    EXPECT_EQ(h.probe().speech().noteOnGate, 0);
    EXPECT_EQ(h.probe().speech().noteOffGate, 1);
    armGates();
    h.midi({0x9F, 60, 0});
    EXPECT_EQ(h.probe().speech().noteOnGate, 1);
    EXPECT_EQ(h.probe().speech().noteOffGate, 0);
    armGates();
    h.midi({0xBF, 124, 0});
    EXPECT_EQ(h.probe().speech().noteOffGate, 0);

    // Controller 4 selects a speech text, on channel 15 only.
    const char* texts[256] = {};
    texts[0] = "a";
    texts[2] = "b";
    h->setSpeechTexts(texts);
    // Controller 4 on channel 14 leaves the speech text at slot 0's text. The same message on
    // channel 15 selects slot 2.
    h.midi({0xBE, 4, 2});
    EXPECT_EQ(h.probe().speech().textStart, texts[0]);
    h.midi({0xBF, 4, 2});
    EXPECT_EQ(h.probe().speech().textStart, texts[2]);
}

}  // namespace
}  // namespace kestrune::test
