// "Did you mean" for misspelt names in song sources.
#include "songsrc/name_suggest.h"

#include <gtest/gtest.h>

#include <string>

#include "tool_fixture.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// A suggestion comes for a dropped letter ("relase"), a different case ("DECAY" gives "decay") and
// a swapped pair ("atatck"). Nothing comes for a far name ("volume"), for empty input or for a
// very long one. The result is either empty or a phrase that starts with a space, so a caller can
// append it to its message whatever it is.
TEST(NameSuggest, TheNearestNameWithinAFewEditsOrNone) {
    constexpr const char* known[] = {"attack", "decay", "sustain", "release"};
    EXPECT_EQ(didYouMean("relase", known), " (did you mean \"release\"?)");
    EXPECT_EQ(didYouMean("DECAY", known), " (did you mean \"decay\"?)");
    EXPECT_EQ(didYouMean("atatck", known), " (did you mean \"attack\"?)");
    EXPECT_EQ(didYouMean("volume", known), "");
    EXPECT_EQ(didYouMean("", known), "");
    EXPECT_EQ(didYouMean(std::string(10000, 'a'), known), "");
}

TEST(NameSuggest, EveryKindOfUnknownNameInASourceGetsOne) {
    ScratchDir dir;
    // The MIDI file holds one note on at tick 1 and its release (note on at velocity 0) at tick 9,
    // enough for a song to compile apart from each case's misspelling.
    dir.write("one.mid", test::midiFile({{1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}}));
    const struct {
        std::string lines;  // after [song] and midi
        std::string says;
    } cases[] = {
        {"tittle = \"x\"\n[[patch]]\nprogram = 0\n", "\"tittle\" (did you mean \"title\"?)"},
        {"[[patch]]\nprogram = 0\nfilter1.cutof = 3\n", "(did you mean \"filter1.cutoff\"?)"},
        {"[[patch]]\nprogram = 0\npolyfony = 3\n", "(did you mean \"polyphony\"?)"},
        {"[[patch]]\nprogram = 0\nfilter1.mode = \"LowPas\"\n", "(did you mean \"LowPass\"?)"},
        {"[globals]\nreverb.decay = 3\n[[patch]]\nprogram = 0\n",
         "(did you mean \"reverb.decayTime\"?)"},
        {"[[patch]]\nprogram = 0\nmod = [{ source = \"lfo3\", destination = \"pan\" }]\n",
         "(did you mean \"lfo1\"?)"},
        {"[[patch]]\nprogram = 0\nmod = [{ source = \"lfo1\", destination = \"osc1.fien\" }]\n",
         "(did you mean \"osc1.fine\"?)"},
        {"[[patch]]\nprogram = 0\nmod = [{ source = \"lfo1\", destinaton = \"pan\" }]\n",
         "(did you mean \"destination\"?)"},
        {"bank = \"gm\"\n[[drum]]\ngroup = \"snair\"\n", "(did you mean \"snare\"?)"},
    };
    // Each case misspells a different kind of name: a song key, patch keys, an enum value, a
    // globals key, a mod source, a mod destination, a mod entry key and a drum group.
    for (const auto& c : cases) {
        try {
            compileSongText("[song]\nmidi = \"one.mid\"\n" + c.lines, dir.file("song.toml"));
            // Reaching this line means compileSongText accepted the misspelling, which counts as a
            // failure.
            ADD_FAILURE() << c.lines << " accepted";
        } catch (const SongError& e) {
            // Only a substring is required, so the rest of the error's wording may change freely.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.lines << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace kestrune
