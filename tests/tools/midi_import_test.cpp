// MIDI import: files the reader must refuse or read without aborting, the sustain pedal, the
// General MIDI controller streams and the warnings for what the format cannot hold.
#include "songsrc/midi_import.h"

#include <gtest/gtest.h>

#include "songsrc/song_error.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

using test::MidiEvent;

// Builds a one-track file with test::midiFile and imports it under the name "t.mid", which starts
// every warning and error checked below.
MidiSong import(const std::vector<MidiEvent>& events, const MidiMapping& mapping = {}) {
    return importMidiBytes(test::midiFile(events), "t.mid", mapping);
}

// Reads two hex digits per byte; an odd digit left at the end is dropped because the loop needs i
// + 1 < size, and std::stoi throws on a pair that is not hex.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Note number and velocity of a channel's note stream, in order.
std::vector<std::pair<uint32_t, int>> offsAndOns(const ChannelEvents& ch) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const NoteEvent& n : ch.notes)
        out.emplace_back(n.tick, n.velocity == 0 ? -n.note : n.note);
    return out;
}

// Each readable case holds exactly one note on the first channel; each refused one must throw a
// SongError whose message starts with the file name.
TEST(MidiImport, OddButReadableFilesAreReadAndBrokenOnesRefused) {
    struct Case {
        const char* what;
        std::string hex;
        bool readable;
    };
    const Case cases[] = {
        {"a track without an end-of-track event",
         "4d546864000000060000000100604d54726b0000000400903c64", true},
        {"a tempo and a sequence number without their data bytes",
         "4d546864000000060000000100604d54726b0000000c00ff510000ff000000903c64", true},
        {"no tracks at all", "4d546864000000060000000000 60", false},
        {"a track cut in the middle of a note",
         "4d546864000000060000000100604d54726b0000000300903c", false},
        {"a meta event longer than its track",
         "4d546864000000060000000100604d54726b0000000600ff0120aaaa", false},
        {"a data byte before any status", "4d546864000000060000000100604d54726b00000003003c64",
         false},
        {"a delta time that never ends", "4d546864000000060000000100604d54726b0000000580808080 80",
         false},
    };
    for (const Case& c : cases) {
        std::string hex = c.hex;
        // Some literals carry spaces to split the bytes for reading; they are removed because
        // fromHex takes fixed pairs of characters.
        std::erase(hex, ' ');
        try {
            const MidiSong song = importMidiBytes(fromHex(hex), "t.mid", MidiMapping{});
            EXPECT_TRUE(c.readable) << c.what;
            EXPECT_EQ(song.channels[0].notes.size(), 1u) << c.what;
        } catch (const SongError& e) {
            EXPECT_FALSE(c.readable) << c.what << ": " << e.what();
            // rfind from position 0 matches only at the start, so this checks a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("t.mid: ", 0), 0u) << e.what();
        }
    }
}

// Controller 64 is the sustain pedal: 127 puts it down and 0 lifts it.
TEST(MidiImport, SustainPedalHoldsNoteOffsUntilItIsReleased) {
    const MidiSong song = import({{0, {0x90, 60, 100}},
                                  {10, {0xB0, 64, 127}},  // pedal down while 60 sounds
                                  {20, {0x80, 60, 0}},    // held
                                  {30, {0x90, 62, 100}},
                                  {40, {0x80, 62, 0}},   // held
                                  {50, {0x90, 62, 90}},  // struck again: the held one ends
                                  {60, {0x80, 62, 0}},   // held again
                                  {70, {0xB0, 64, 0}},   // pedal up: everything held ends
                                  {80, {0x90, 64, 100}},
                                  {90, {0x80, 64, 0}}});  // pedal up: ends at once
    // Traced: 60's note-off at 20 waits for the pedal up at 70; 62's note-off at 40 is held until
    // the re-strike at 50 ends it (-62, then 62, both at 50); the note-off at 60 is held to 70;
    // with the pedal up, 64's note-off at 90 is immediate.
    const std::vector<std::pair<uint32_t, int>> expected = {
        {0, 60}, {30, 62}, {50, -62}, {50, 62}, {70, -60}, {70, -62}, {80, 64}, {90, -64}};
    EXPECT_EQ(offsAndOns(song.channels[0]), expected);
    EXPECT_TRUE(song.warnings.empty());
}

// The pedal never comes up, so 60's note-off from tick 5 is placed at tick 99, the song's last
// event, a program change.
TEST(MidiImport, PedalStillDownAtTheEndReleasesWithTheLastEvent) {
    const MidiSong song =
        import({{0, {0xB0, 64, 100}}, {0, {0x90, 60, 100}}, {5, {0x80, 60, 0}}, {99, {0xC0, 3}}});
    const std::vector<std::pair<uint32_t, int>> expected = {{0, 60}, {99, -60}};
    EXPECT_EQ(offsAndOns(song.channels[0]), expected);
}

// Controller 123 is All Notes Off; both overlapping notes 60 get a note-off, and 0x91 puts note 50
// on channel 2, out of its reach.
TEST(MidiImport, AllNotesOffEndsEverySoundingNote) {
    const MidiSong song = import({{0, {0x90, 60, 100}},
                                  {0, {0x90, 60, 100}},
                                  {0, {0x90, 64, 100}},
                                  {0, {0x91, 50, 100}},
                                  {8, {0xB0, 123, 0}}});
    const std::vector<std::pair<uint32_t, int>> expected = {{0, 60},  {0, 60},  {0, 64},
                                                            {8, -60}, {8, -60}, {8, -64}};
    EXPECT_EQ(offsAndOns(song.channels[0]), expected);
    EXPECT_EQ(song.channels[1].notes.size(), 1u) << "another channel keeps its note";
}

using Values = std::vector<std::pair<uint32_t, int>>;

// Streams are numbered from 1 and controllers is indexed from 0, hence stream - 1.
Values streamValues(const ChannelEvents& ch, int stream) {
    Values v;
    for (const ValueEvent& e : ch.controllers[stream - 1]) v.emplace_back(e.tick, e.value);
    return v;
}

// Turns on the General MIDI controller mapping, which the plain import helper leaves off.
MidiSong importGm(const std::vector<MidiEvent>& events) {
    MidiMapping gm;
    gm.gmControllers = true;
    return import(events, gm);
}

TEST(MidiImport, GeneralMidiControllersReachTheirStreams) {
    const MidiSong song = importGm({{0, {0xB0, 10, 0}},    // hard left
                                    {0, {0xB0, 11, 100}},  // expression
                                    {0, {0x90, 60, 100}},
                                    {10, {0xB0, 1, 40}},    // modulation wheel
                                    {15, {0xB0, 91, 10}},   // reverb send
                                    {17, {0xB0, 93, 70}},   // chorus send
                                    {20, {0xC0, 5}},        // the engine zeroes 1 to 6 here
                                    {30, {0xB0, 10, 127}},  // hard right
                                    {40, {0xB0, 7, 80}},
                                    {50, {0x80, 60, 0}}});
    const ChannelEvents& ch = song.channels[0];
    // The stream holds 127 minus the pan: the centre 64 gives 63 at tick 0, hard left 0 gives 127
    // and hard right 127 gives 0; the program change at 20 writes the current value again.
    EXPECT_EQ(streamValues(ch, GM_PAN_STREAM), (Values{{0, 63}, {0, 127}, {20, 127}, {30, 0}}))
        << "127 - pan: the centre at the start, then hard left, kept by the program change";
    EXPECT_EQ(streamValues(ch, GM_CHORUS_STREAM), (Values{{17, 70}, {20, 70}}));
    EXPECT_EQ(streamValues(ch, GM_MOD_WHEEL_STREAM), (Values{{10, 40}, {20, 40}}));
    EXPECT_EQ(streamValues(ch, GM_REVERB_STREAM), (Values{{0, 40}, {15, 10}, {20, 10}}))
        << "General MIDI starts the reverb send at 40; a program change keeps it";
    // Volume and expression multiply, each on the square law: 100 and 127 give 79 of 127.
    EXPECT_EQ(streamValues(ch, GM_VOLUME_STREAM), (Values{{0, 79}, {0, 49}, {40, 31}}));
    // This song has no pitch bend, so the bend-up stream gets no values at all.
    EXPECT_TRUE(streamValues(ch, GM_BEND_UP_STREAM).empty());
    EXPECT_TRUE(song.warnings.empty());
}

TEST(MidiImport, PitchBendsReachTheBendStreamsWithTheirRange) {
    const MidiSong song = importGm({{0, {0x90, 60, 100}},
                                    {10, {0xE0, 0, 96}},   // half up: 1 semitone
                                    {20, {0xC0, 3}},       // zeroes the streams in the engine
                                    {30, {0xB0, 101, 0}},  // RPN 0: range 1 semitone
                                    {30, {0xB0, 100, 0}},
                                    {30, {0xB0, 6, 1}},
                                    {40, {0xE0, 0, 0}},  // full down
                                    {50, {0xB0, 121, 0}},
                                    {60, {0xE0, 127, 127}},
                                    {70, {0x80, 60, 0}}});
    const ChannelEvents& ch = song.channels[0];
    // Traced: 0xE0 0 96 is 96 × 128 = 12288, half of the 4096 steps between centre and top; at the
    // default 2-semitone range that is 1 semitone, shown as 32. The RPN sets the range to 1, so
    // the held bend becomes half a semitone, 16. The full bend down at 40 gives 0 here, and 127
    // 127 at 60 is full up, 32 again.
    EXPECT_EQ(streamValues(ch, GM_BEND_UP_STREAM),
              (Values{{10, 32}, {20, 32}, {30, 16}, {40, 0}, {60, 32}}))
        << "the new range applies to the bend already held";
    // The full bend down at 40 is one semitone at the new range, 32; controller 121 at 50 brings
    // it back to 0.
    EXPECT_EQ(streamValues(ch, GM_BEND_DOWN_STREAM), (Values{{40, 32}, {50, 0}}))
        << "reset all controllers centres the bend";
    EXPECT_EQ(ch.bends.size(), 3u) << "the bends themselves are kept for the image's readers";
    EXPECT_TRUE(song.warnings.empty());
}

TEST(MidiImport, TheFurthestBendSetsTheStepOfEveryBendStream) {
    // Channel 1 sets a range of 12 and bends half up, 6 semitones; 0xE1 bends channel 2 half up at
    // the default range, 1 semitone.
    const std::vector<MidiEvent> wide = {
        {0, {0x90, 60, 100}}, {0, {0xE1, 0, 96}},  // another channel, default range
        {5, {0xB0, 101, 0}},  {5, {0xB0, 100, 0}},
        {5, {0xB0, 6, 12}},   {10, {0xE0, 0, 96}},  // half up: 6 semitones
        {20, {0xE0, 0, 64}},  {30, {0x80, 60, 0}}};
    const MidiSong song = importGm(wide);
    // The coarser step applies to every channel, so channel 2's one semitone is stored as 16
    // rather than the 32 seen in the test above.
    EXPECT_EQ(song.bendStep, 4) << "1/16 semitone holds 6 semitones in 96 steps";
    EXPECT_EQ(streamValues(song.channels[0], GM_BEND_UP_STREAM), (Values{{10, 96}, {20, 0}}));
    EXPECT_EQ(streamValues(song.channels[1], GM_BEND_UP_STREAM), (Values{{0, 16}}));
    EXPECT_TRUE(song.warnings.empty());

    // A range of 12 that bends no further than the default's reach keeps the finest step.
    std::vector<MidiEvent> narrow = wide;
    // 72 × 128 = 9216 is 1024 above the centre, an eighth of the upward reach, so 1.5 semitones at
    // range 12: less than the 2 semitones of the default range, so the step stays at its default.
    narrow[5] = {10, {0xE0, 0, 72}};  // 1.5 semitones
    EXPECT_EQ(importGm(narrow).bendStep, BEND_STEP_DEFAULT);
}

// The pressure's 90 replaces the wheel's 30 on the modulation stream, and a pressure of 0 gives
// back the wheel's 30.
TEST(MidiImport, ChannelPressureJoinsTheModulationWheel) {
    const MidiSong song = importGm({{0, {0x90, 60, 100}},
                                    {10, {0xB0, 1, 30}},
                                    {20, {0xD0, 90}},
                                    {30, {0xD0, 0}},
                                    {40, {0xA0, 60, 10}},  // polyphonic pressure stays out
                                    {50, {0x80, 60, 0}}});
    EXPECT_EQ(streamValues(song.channels[0], GM_MOD_WHEEL_STREAM),
              (Values{{10, 30}, {20, 90}, {30, 30}}));
    // Only the polyphonic pressure (0xA0) counts as a left-out aftertouch message; channel
    // pressure feeds the stream.
    EXPECT_EQ(song.warnings, (std::vector<std::string>{"t.mid: 1 aftertouch messages left out "
                                                       "(the song format cannot store them)"}));
}

// Meta event 0x21 with data 1 sets the port prefix for the events after it, so every later event
// belongs to the second port.
TEST(MidiImport, WhatCannotBeKeptIsSaidOncePerKindWithCounts) {
    std::vector<MidiEvent> events = {{0, {0xFF, 0x21, 0x01, 0x01}},  // port 2
                                     {0, {0x90, 60, 100}}};
    for (uint32_t t = 1; t <= 3; ++t) {
        events.push_back({t, {0xE0, 0, static_cast<uint8_t>(64 + t)}});
        events.push_back({t, {0xD0, 10}});
        events.push_back({t, {0xB0, 91, 40}});
    }
    events.push_back({4, {0xB0, 93, 40}});
    events.push_back({5, {0xF0, 0x02, 0x01, 0xF7}});
    events.push_back({9, {0x80, 60, 0}});
    // No General MIDI mapping here, so controllers 91 and 93 and the channel pressures are left
    // out and counted.
    const MidiSong song = import(events);
    // Each kind is reported once, in this order whatever the order of the events. The 12 port
    // events are the two note events, the nine from the loop and controller 93, which leaves the
    // system-exclusive message out.
    const std::vector<std::string> expected = {
        "t.mid: 3 pitch bends are stored but not heard (the synthesizer has no pitch bend)",
        "t.mid: 4 controller events left out (controllers 91, 93): the song format stores "
        "controllers 1 to 7 only",
        "t.mid: 3 aftertouch messages left out (the song format cannot store them)",
        "t.mid: 1 system-exclusive messages left out",
        "t.mid: 12 events of a second MIDI port merged onto the first port's channels",
    };
    EXPECT_EQ(song.warnings, expected);
    // The bends are kept even though the warning says they are not heard.
    EXPECT_EQ(song.channels[0].bends.size(), 3u);
}

}  // namespace
}  // namespace kestrune
