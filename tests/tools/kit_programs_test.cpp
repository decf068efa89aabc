// Recognising the built-in bank's drum kits in a ready-made song image.
#include "tools/kit_programs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "songsrc/song_compiler.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

// Sorts a copy, so that the two lists compare equal whatever order each was built in.
KitPrograms sorted(KitPrograms k) {
    std::sort(k.begin(), k.end());
    return k;
}

// A kick, a snare and a closed hat on the drum channel, and a pitched note on channel 1.
std::vector<uint8_t> drumsMidi() {
    // Status 0x99 is a note-on on channel 10, the General MIDI drum channel, and 0x90 is channel
    // 1; a velocity of 0 at tick 96 ends each note.
    return test::midiFile({{0, {0x99, 36, 100}},
                           {0, {0x99, 38, 100}},
                           {0, {0x99, 42, 100}},
                           {0, {0x90, 60, 100}},
                           {96, {0x99, 36, 0}},
                           {96, {0x99, 38, 0}},
                           {96, {0x99, 42, 0}},
                           {96, {0x90, 60, 0}}});
}

TEST(KitPrograms, TheBanksKitsAreFoundWhereTheCompilerPlacedThem) {
    const CompiledSong song = compileMidiBytesWithBank(drumsMidi(), "drums.mid");
    // One kit for each of the three drum notes.
    ASSERT_EQ(song.drumPrograms.size(), 3u);
    EXPECT_EQ(sorted(bankKitPrograms(song.image)), sorted(song.drumPrograms));
}

TEST(KitPrograms, AKitOfOnesOwnIsNotTheBanks) {
    test::ScratchDir dir;
    dir.write("drums.mid", drumsMidi());
    const CompiledSong song = compileSongText(
        "[song]\nmidi = \"drums.mid\"\nbank = \"gm\"\n[[drum]]\ngroup = \"snare\"\n"
        "osc1 = { mode = \"Noise\" }\n",
        dir.file("song.toml"));
    const KitPrograms found = bankKitPrograms(song.image);
    // The source gives its own snare kit, so of the three groups only two still come from the
    // bank, and neither may be the snare.
    ASSERT_EQ(found.size(), 2u);
    for (const auto& [program, group] : found) EXPECT_NE(group, "snare");
}

TEST(KitPrograms, ARefusedImageHasNone) {
    // Both a short image and an empty one give an empty list rather than an error.
    EXPECT_TRUE(bankKitPrograms(std::vector<uint8_t>{1, 2, 3}).empty());
    EXPECT_TRUE(bankKitPrograms({}).empty());
}

}  // namespace
}  // namespace kestrune
