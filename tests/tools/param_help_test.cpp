// `params`: meanings and units, and a TOML form that builds into the default patch.
#include "tools/param_help.h"

#include <gtest/gtest.h>

#include <string>

#include "songsrc/song_compiler.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// Compiling every key that paramsToml prints must give the same image, byte for byte, as a bare
// patch for program 0. So each value in the TOML form must be the default, and each key must be
// one the compiler accepts.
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

// The table's explanations are checked by exact phrases, so rewording them in paramsTable breaks
// this test. The CLI's "params --toml" must exit 0 and print exactly paramsToml(), with nothing
// before or after it.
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

// Each timing phrase must appear in both the table and the TOML form, so the two listings keep the
// same wording.
TEST(ParamHelp, TimesAppearInTheListAndTheToml) {
    const std::string table = paramsTable();
    const std::string toml = paramsToml();
    for (const std::string& s :
         {std::string("at 44.1 kHz the attack takes: 0 2.9 ms"), std::string("fall by 60 dB"),
          std::string("at 44.1 kHz the rate is: 0 0.084 Hz (11.89 s a cycle)"),
          std::string("the gain's time constant (63% of a step) is: 0 one sample"),
          std::string("the tail's fall by 60 dB (of its lowest tones) takes about: 0 silent"),
          std::string("default 64 0.633 Hz"), std::string("the delay is: 0 46.4 ms")}) {
        // Streaming s names the phrase that is missing from the output.
        EXPECT_NE(table.find(s), std::string::npos) << s;
        EXPECT_NE(toml.find(s), std::string::npos) << s;
    }
}

}  // namespace
}  // namespace kestrune
