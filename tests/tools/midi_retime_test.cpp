// Retiming imported MIDI files: every event lands on the nearest tick of its time in the file's
// tempo map, on a grid whose tick is a whole number of samples.
#include "songsrc/midi_retime.h"

#include <gtest/gtest.h>

#include "songsrc/song_error.h"

namespace kestrune {
namespace {

static_assert(441ull * RETIMED_MICROS_PER_QUARTER % (RETIMED_TICKS_PER_QUARTER * 10000ull) == 0,
              "a grid tick must be a whole number of samples at 44.1 kHz");

TEST(MidiRetime, EventsMoveToTheirTimeInTheTempoMap) {
    MidiSong song;
    song.ticksPerQuarter = 96;
    song.timing = {{0, 461538, 3, 4, 8}, {96, 250000, 4, 4, 8}};
    // Seconds x 4410: 96 ticks of 0.461538 s, then quarters of 0.25 s.
    struct Case {
        uint32_t tick, grid;
    };
    const Case cases[] = {{0, 0}, {1, 21}, {96, 2035}, {192, 3138}, {96 + 96 * 1000, 1104535}};
    for (const Case& c : cases) song.channels[2].notes.push_back({c.tick, 60, 100});
    song.channels[5].controllers[6].push_back({192, 100});
    song.channels[5].bends.push_back({96, 0, 64});
    retimeToSampleGrid(song, "t.mid");
    EXPECT_EQ(song.ticksPerQuarter, RETIMED_TICKS_PER_QUARTER);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(song.channels[2].notes[i].tick, cases[i].grid) << cases[i].tick;
    EXPECT_EQ(song.channels[5].controllers[6][0].tick, 3138u);
    EXPECT_EQ(song.channels[5].bends[0].tick, 2035u);
    ASSERT_EQ(song.timing.size(), 2u);
    EXPECT_EQ(song.timing[1].tick, 2035u);
    EXPECT_EQ(song.timing[1].microsPerQuarter, RETIMED_MICROS_PER_QUARTER);
    EXPECT_EQ(song.timing[0].numerator, 3) << "time signatures keep their places";
}

TEST(MidiRetime, AFileWithoutTempoPlaysAt120BpmAndOverlongOnesAreRefused) {
    MidiSong song;
    song.ticksPerQuarter = 480;
    song.channels[0].notes.push_back({480, 60, 100});
    retimeToSampleGrid(song, "t.mid");
    EXPECT_EQ(song.channels[0].notes[0].tick, 2205u);

    MidiSong longSong;
    longSong.ticksPerQuarter = 1;
    longSong.timing = {{0, 0xFFFFFF, 4, 4, 8}};
    longSong.channels[0].notes.push_back({100000, 60, 100});
    EXPECT_THROW(retimeToSampleGrid(longSong, "t.mid"), SongError);
}

}  // namespace
}  // namespace kestrune
