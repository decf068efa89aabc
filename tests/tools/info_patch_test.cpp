// `info --patch N` as source text that builds back into the same patch, and `info --json`
// naming modulation sources and destinations as a source writes them.
#include <gtest/gtest.h>

#include <string>

#include "songsrc/song_compiler.h"
#include "songsrc/song_info.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// Two patches, for programs 0 and 5; the round trip below prints program 5, so its settings are
// what must survive, and the JSON check at the end relies on the order of its two mod entries.
constexpr const char* SOURCE = R"([song]
midi = "one.mid"
[[patch]]
program = 0
[[patch]]
program = 5
polyphony = 3
osc1 = { mode = "Pulse", color = 40 }
filter1 = { mode = "LadderLowPass", cutoff = 70 }
lfo2.keySync = true
mod = [ { source = "controller7", amount = 99, destination = "volume" },
        { source = "note", amount = 20, destination = "filter1.cutoff" } ]
)";

TEST(InfoPatch, APatchPrintedAsSourceBuildsBackToTheSameBytes) {
    ScratchDir dir;
    // Status 0xC0 changes channel 1 to program 5 before its one note; the velocity-0 note-on at
    // tick 9 ends that note.
    dir.write("one.mid", test::midiFile({{0, {0xC0, 5}}, {1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}}));
    const std::string image =
        dir.write("song.song", compileSongText(SOURCE, dir.file("a.toml")).image);
    const test::RunResult r = test::runTool("info " + image + " --patch 5");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("osc1.mode = \"Pulse\"\n"), std::string::npos) << r.output;
    // The printed patch is placed after a fresh [song] header that names the same MIDI file, then
    // compiled again from another source path.
    const std::vector<uint8_t> again =
        compileSongText("[song]\nmidi = \"one.mid\"\n" + r.output, dir.file("b.toml")).image;
    const std::vector<uint8_t> before = test::readBytes(image);
    // Only program 5's bytes are compared, so the printed text must hold every setting of that
    // patch; the labels name each image in any error.
    EXPECT_EQ(patchBytes(again.data(), again.size(), "again", 5),
              patchBytes(before.data(), before.size(), "before", 5));

    // Neither 6 nor 100 has a [[patch]] in SOURCE, so each must fail with exit code 1 and a
    // message that starts with the image's file name.
    for (const char* program : {"6", "100"}) {
        const test::RunResult missing = test::runTool("info " + image + " --patch " + program);
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_NE(missing.output.find("song.song: program " + std::string(program) +
                                      " has no patch in this song"),
                  std::string::npos)
            << missing.output;
    }

    const test::RunResult json = test::runTool("info " + image + " --json");
    EXPECT_NE(json.output.find("{\"source\": \"controller7\", \"amount\": 99, \"destination\": "
                               "\"volume\"}, {\"source\": \"note\""),
              std::string::npos)
        << json.output;
    // Status 0xC0 addresses the first channel as 0, so this checks that the JSON shows the channel
    // counted from 1.
    EXPECT_NE(json.output.find("{\"channel\": 1,"), std::string::npos) << "numbered 1 to 16";
}

}  // namespace
}  // namespace kestrune
