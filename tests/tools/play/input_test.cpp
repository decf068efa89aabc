// What `play` accepts: images, sources and MIDI files, and bad input refused with the file's
// name before any sound device is opened.
#include "tools/play/input.h"

#include <gtest/gtest.h>

#include "data/embedded_song.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// A MIDI path compiles through the built-in bank, takes the file name as its title, and watches
// only that file.
TEST(PlayInput, AMidiFilePlaysThroughTheBuiltInBankAndIsWatched) {
    ScratchDir dir;
    const std::string midi =
        dir.write("tune.mid", test::midiFile({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}));
    // The second argument is the embedded song, empty here, so only the path is used.
    const PlayInput in = loadSongForPlay(midi, {});
    EXPECT_EQ(in.image, compileMidiWithBank(midi).image);
    EXPECT_EQ(in.title, "tune.mid");
    EXPECT_EQ(in.watch, std::vector<std::string>{midi});
}

TEST(PlayInput, ASourceIsCompiledAndWatchedWithItsMidiFile) {
    ScratchDir dir;
    dir.write("tune.mid", test::midiFile({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}));
    const std::string source = dir.write("tune.toml",
                                         "[song]\ntitle = \"Tune\"\nmidi = \"tune.mid\"\n"
                                         "[[patch]]\nprogram = 0\n");
    const PlayInput in = loadSongForPlay(source, {});
    EXPECT_EQ(in.image, compileSongFile(source).image);
    EXPECT_EQ(in.title, "Tune");
    // A source watches itself and the MIDI file it names, resolved to the path beside it in the
    // same directory.
    EXPECT_EQ(in.watch, (std::vector<std::string>{source, dir.file("tune.mid")}));

    // The compiled image, written as .song, loads back unchanged; its title is the file name
    // rather than the source's title.
    const std::string image = dir.write("tune.song", in.image);
    const PlayInput again = loadSongForPlay(image, {});
    EXPECT_EQ(again.image, in.image);
    EXPECT_EQ(again.title, "tune.song");
    EXPECT_EQ(again.watch, std::vector<std::string>{image});
}

TEST(PlayInput, EmbeddedSongWithoutAPath) {
    const std::span<const uint8_t> song(EMBEDDED_SONG, EMBEDDED_SONG_SIZE);
    // An empty path plays the embedded image and watches nothing; an empty path with an empty
    // embedded song throws SongError.
    const PlayInput in = loadSongForPlay("", song);
    EXPECT_TRUE(std::equal(in.image.begin(), in.image.end(), song.begin(), song.end()));
    EXPECT_TRUE(in.watch.empty());
    EXPECT_THROW(loadSongForPlay("", {}), SongError);
}

TEST(PlayInput, CliRefusesWhatItCannotPlayNamingTheFile) {
    ScratchDir dir;
    // These bytes form neither an image nor a source, so loading them must fail.
    const std::string garbage = dir.write("noise.bin", std::vector<uint8_t>{1, 0, 0, 0, 9, 9});
    const std::string badSource = dir.write("bad.toml", "[song\n");
    struct Case {
        std::string args, expected;
    };
    // Each message names the path first: the garbage file followed by ": ", the bad source with
    // ":1" for its line, and the missing file with "cannot open". The last case passes --watch
    // without a file.
    const Case cases[] = {
        {"play '" + garbage + "'", garbage + ": "},
        {"play '" + badSource + "'", badSource + ":1"},
        {"play '" + dir.file("missing.toml") + "'", dir.file("missing.toml") + ": cannot open"},
        {"play --watch", "--watch needs a song file"},
    };
    for (const Case& c : cases) {
        const test::RunResult r = test::runTool(c.args);
        // Every refusal exits with code 1, and the message must appear in the tool's output.
        EXPECT_EQ(r.exitCode, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.args << "\n" << r.output;
    }
}

}  // namespace
}  // namespace kestrune
