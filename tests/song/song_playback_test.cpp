// Tests of the public song player: its three states and what it says when it refuses an image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrune/song_player.h"
#include "song_fixture.h"

namespace kestrune {
namespace {

// A note at tick 0 released at tick 1, 100 samples later at 44100 Hz (441 ticks per quarter,
// one second per quarter): the song's events are all run after 100 frames.
std::vector<uint8_t> oneTickSong() {
    SongDescription song = test::baseSong();
    song.ticksPerQuarter = 441;
    song.tempo = {{0, 1000000}};
    song.channels[0].notes = {{0, 60, 100}, {1, 60, 0}};
    return test::buildOrFail(song);
}

TEST(SongPlayback, StateFollowsPlayTheSongsEndAndStop) {
    const std::vector<uint8_t> image = oneTickSong();
    SongPlayback player(1000);
    ASSERT_TRUE(player.open(image.data(), image.size(), 44100));
    std::vector<float> out(2 * 50);
    struct Step {
        const char* what;
        int action;  // 0: play from 0, 1: render 50 frames, 2: stop at once
        PlayState expected;
    };
    const Step steps[] = {
        {"opened", -1, PlayState::Stopped},       {"played", 0, PlayState::Playing},
        {"before tick 1", 1, PlayState::Playing}, {"past the last event", 1, PlayState::Ended},
        {"tail rendered", 1, PlayState::Ended},   {"played again", 0, PlayState::Playing},
        {"stopped", 2, PlayState::Stopped},
    };
    for (const Step& s : steps) {
        if (s.action == 0) player.play(0);
        if (s.action == 1) player.render(out.data(), 50, false);
        if (s.action == 2) player.stop(0);
        EXPECT_EQ(player.state(), s.expected) << s.what;
        EXPECT_EQ(player.isPlaying(), s.expected == PlayState::Playing) << s.what;
    }
}

TEST(SongPlayback, RefusedImageSaysWhyAndStaysClosed) {
    std::vector<uint8_t> image = oneTickSong();
    image.pop_back();
    SongPlayback player(1000);
    char reason[256] = "";
    EXPECT_FALSE(player.open(image.data(), image.size(), 44100, reason, sizeof reason));
    EXPECT_NE(std::strlen(reason), 0u);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(player.state(), PlayState::Stopped);
}

}  // namespace
}  // namespace kestrune
