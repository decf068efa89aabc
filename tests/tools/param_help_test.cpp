// `params`: meanings and units, and a TOML form that builds into the default patch.
#include "tools/param_help.h"

#include <gtest/gtest.h>

#include <string>

#include "tool_fixture.h"
#include "songsrc/song_compiler.h"

namespace kestrune {
namespace {

using test::ScratchDir;

TEST(ParamHelp, TheTomlFormBuildsTheDefaults) {
    ScratchDir dir;
    dir.write("one.mid", test::midiFile({{1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}}));
    const std::string song = "[song]\nmidi = \"one.mid\"\n";
    const std::vector<uint8_t> everyKey =
        compileSongText(song + paramsToml(), dir.file("song.toml")).image;
    const std::vector<uint8_t> bare =
        compileSongText(song + "[[patch]]\nprogram = 0\n", dir.file("song.toml")).image;
    EXPECT_EQ(everyKey, bare);
}

TEST(ParamHelp, TheListSaysWhatTransposeAndTheUnitsMean) {
    const std::string table = paramsTable();
    EXPECT_NE(table.find("64 plays MIDI note 69 at 220 Hz and 76 at concert pitch"),
              std::string::npos);
    EXPECT_NE(table.find("pitch offset in semitones: value - 64"), std::string::npos);
    EXPECT_NE(table.find("nearly silent at color 0"), std::string::npos);
    const test::RunResult r = test::runTool("params --toml");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, paramsToml());
}

}  // namespace
}  // namespace kestrune
