// Song source compilation: a round trip through build and info, and the errors of bad sources.
#include "songsrc/song_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "songsrc/param_table.h"
#include "songsrc/song_error.h"
#include "tool_fixture.h"
#include "tools/info/info.h"

namespace kestrune {
namespace {

using test::MidiEvent;
using test::ScratchDir;

uint8_t paramOf(const PatchInfo& p, const char* name) {
    // EXPECT_GE names an unknown parameter; the negative index, once cast, then makes at() throw.
    const int index = findParam(patchParams(), name);
    EXPECT_GE(index, 0) << name;
    return p.params.at(static_cast<size_t>(index));
}

uint8_t globalOf(const SongInfo& s, const char* name) {
    const int index = findParam(globalParams(), name);
    EXPECT_GE(index, 0) << name;
    return s.globals.at(static_cast<size_t>(index));
}

// The zero-velocity note-on at tick 250 is the last event, which gives the 250-tick length. The
// tempo change at 192 adds a second timing entry.
std::vector<MidiEvent> smallMidi() {
    return {
        {0, {0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80}},        // 400000 us per quarter
        {0, {0xFF, 0x58, 0x04, 0x03, 0x03, 0x18, 0x08}},  // 3/8
        {0, {0xC0, 2}},
        {0, {0xB0, 74, 33}},  // mapped to controller stream 1
        {0, {0xB0, 10, 5}},   // no stream for it: left out with a warning
        {10, {0x90, 60, 100}},
        {20, {0xE0, 0x00, 0x50}},
        {40, {0x80, 60, 0}},
        {40, {0x99, 36, 90}},  // MIDI channel 9, mapped to song channel 4
        {96, {0x89, 36, 0}},
        {192, {0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0}},  // 600000
        {200, {0x90, 62, 80}},
        {250, {0x90, 62, 0}},
    };
}

// The dotted key and the inline table both name flat parameters, reverb.decayTime and delay.wet.
// Program 0 is written last but is still expected first in the info.
constexpr const char* SMALL_SOURCE = R"(
[song]
midi = "small.mid"
channels = { 9 = 4 }
controllers = { 74 = 1 }
speech = ["!hEH_lOW "]

[globals]
reverb.decayTime = 30
delay = { wet = 100 }
compressor.detector = "Peak"

[[patch]]
program = 2
polyphony = 3
osc1 = { mode = "Pulse", color = 32 }
filter1.mode = "LadderLowPass"
env1.attack = 5
lfo2.keySync = true
mod = [ { source = "lfo1", amount = 100, destination = "filter1.cutoff" },
        { source = "controller1", amount = 0, destination = "volume" } ]

[[patch]]
program = 0
name = "drum"
)";

TEST(SongCompiler, BuildThenInfoRoundTrip) {
    ScratchDir dir;
    dir.write("small.mid", test::midiFile(smallMidi()));
    const CompiledSong song = compileSongFile(dir.write("song.toml", SMALL_SOURCE));
    const SongInfo info = describeSong(song.image.data(), song.image.size(), "small");

    EXPECT_EQ(info.ticksPerQuarter, 96u);
    EXPECT_EQ(info.songLengthTicks, 250u);
    ASSERT_EQ(info.timing.size(), 2u);
    EXPECT_EQ(info.timing[0].tick, 0u);
    EXPECT_EQ(info.timing[0].microsPerQuarter, 400000u);
    EXPECT_EQ(info.timing[0].numerator, 3);
    EXPECT_EQ(info.timing[0].denominator, 8);
    EXPECT_EQ(info.timing[0].third, 8);
    EXPECT_EQ(info.timing[1].tick, 192u);
    EXPECT_EQ(info.timing[1].microsPerQuarter, 600000u);
    EXPECT_EQ(info.timing[1].denominator, 8) << "the signature carries over";
    // 192 ticks at 400000 us, then 58 at 600000.
    EXPECT_NEAR(info.lengthSeconds, (192 * 0.4 + 58 * 0.6) / 96, 1e-9);

    const ChannelInfo& c0 = info.channels[0];
    // The zero-velocity note-on at tick 250 counts as an off, giving two offs with the 0x80 at
    // tick 40.
    EXPECT_EQ(c0.noteOns, 2u);
    EXPECT_EQ(c0.noteOffs, 2u);
    EXPECT_EQ(c0.pitchBends, 1u);
    // The one CC 74 event, mapped to stream 1, is counted in the first controller slot.
    EXPECT_EQ(c0.controllers[0], 1u);
    ASSERT_EQ(c0.programChanges.size(), 1u);
    EXPECT_EQ(c0.programChanges[0].value, 2);
    EXPECT_EQ(c0.firstNoteTick, 10u);
    // Channel 9's notes move to song channel 4, so channel 9 stays empty.
    EXPECT_TRUE(info.hasNotes[4]);
    EXPECT_EQ(info.channels[4].noteOns, 1u);
    EXPECT_FALSE(info.hasNotes[9]);
    // Once per kind, with counts: the pan controller and the bend the engine does not play.
    ASSERT_EQ(song.warnings.size(), 2u);
    EXPECT_NE(song.warnings[0].find("1 pitch bends are stored but not heard"), std::string::npos)
        << song.warnings[0];
    EXPECT_NE(song.warnings[1].find("1 controller events left out (controllers 10 (pan))"),
              std::string::npos)
        << song.warnings[1];

    ASSERT_EQ(info.patches.size(), 2u);
    // patches[1] is program 2: program 0 is listed first although the source writes it second.
    const PatchInfo& p = info.patches[1];
    EXPECT_EQ(p.program, 2);
    EXPECT_EQ(p.polyphony, 3);
    // Choices are stored as their index in the list of values: "Pulse" gives 2 and "LadderLowPass"
    // gives 6.
    EXPECT_EQ(paramOf(p, "osc1.mode"), 2);
    EXPECT_EQ(paramOf(p, "osc1.color"), 32);
    EXPECT_EQ(paramOf(p, "osc1.gain"), 96) << "left out: the documented default";
    EXPECT_EQ(paramOf(p, "filter1.mode"), 6);
    EXPECT_EQ(paramOf(p, "env1.attack"), 5);
    EXPECT_EQ(paramOf(p, "lfo2.keySync"), 1);
    EXPECT_EQ(paramOf(p, "volume"), 100);
    ASSERT_EQ(p.mods.size(), 2u);
    EXPECT_EQ(p.mods[0].source, 10);
    EXPECT_EQ(p.mods[0].amount, 100);
    EXPECT_EQ(p.mods[0].destination, findParam(patchParams(), "filter1.cutoff"));
    EXPECT_EQ(p.mods[1].source, 1);
    EXPECT_EQ(p.mods[1].amount, 0);
    EXPECT_EQ(p.mods[1].destination, 59);
    EXPECT_EQ(info.patches[0].program, 0);
    // A patch without polyphony gets DEFAULT_POLYPHONY.
    EXPECT_EQ(info.patches[0].polyphony, DEFAULT_POLYPHONY);

    EXPECT_EQ(globalOf(info, "reverb.decayTime"), 30);
    EXPECT_EQ(globalOf(info, "delay.wet"), 100);
    // "Peak" gives 1, while the untouched masterHighCut keeps 127.
    EXPECT_EQ(globalOf(info, "compressor.detector"), 1);
    EXPECT_EQ(globalOf(info, "masterHighCut"), 127);
    EXPECT_EQ(info.speechTexts, std::vector<std::string>{"!hEH_lOW "});
    EXPECT_TRUE(info.problems.empty());

    const std::string json = formatInfoJson(info);
    EXPECT_NE(json.find("\"speechTexts\": [\"!hEH_lOW \"]"), std::string::npos) << json;
    // The text form names modulations by source and destination names, not by numbers.
    EXPECT_NE(formatInfoText(info).find("lfo1 -> filter1.cutoff amount 100"), std::string::npos);
}

TEST(SongCompiler, SourceWithoutMidiIsABankWithNoNotes) {
    ScratchDir dir;
    const CompiledSong song = compileSongFile(dir.write("bank.toml", R"(
[song]
speech = ["!hEH_lOW "]
[globals]
reverb.decayTime = 30
[[patch]]
program = 3
osc1.mode = "Sine"
)"));
    const SongInfo info = describeSong(song.image.data(), song.image.size(), "bank");
    // Without a MIDI file there are no notes on any channel and no timing entries.
    for (bool notes : info.hasNotes) EXPECT_FALSE(notes);
    EXPECT_TRUE(info.timing.empty());
    // Four bytes per program entry, so programs 0 to 3 need at least 16 bytes.
    ASSERT_GE(info.patchMapSize, 4u * 4u) << "entries for programs 0 to 3";
    ASSERT_FALSE(info.patches.empty());
    // Only program 3 is written, yet program 0 gets its patch: osc1.mode Sine is 3.
    EXPECT_EQ(paramOf(info.patches[0], "osc1.mode"), 3) << "program 0 copies the first patch";
    EXPECT_EQ(globalOf(info, "reverb.decayTime"), 30);
    EXPECT_EQ(info.speechTexts, std::vector<std::string>{"!hEH_lOW "});
}

struct BadSource {
    const char* what;
    std::string lines;  // appended to a valid [song] table that starts on line 1
    std::vector<uint8_t> midi;
    std::string message;
};

std::vector<uint8_t> oneNote(uint8_t program) {
    // A program change, a note at tick 1, and its zero-velocity end at tick 9.
    return test::midiFile({{0, {0xC0, program}}, {1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}});
}

// The image, or the refusal's message, so that both paths are held to the same outcome.
template <typename Compile>
std::string outcome(Compile compile) {
    // Success yields the image bytes and failure the refusal's text, so one EXPECT_EQ compares
    // either outcome between two paths.
    try {
        const CompiledSong song = compile();
        return std::string(song.image.begin(), song.image.end());
    } catch (const SongError& e) {
        return std::string("refused: ") + e.what();
    }
}

TEST(SongCompiler, PreparedSetupGivesTheImagesOfAFreshCompile) {
    ScratchDir dir;
    std::string manifest = "[song]\nmidi = \"in.mid\"\ncontrollers = { 74 = 1, 10 = 2 }\n";
    // A patch for every one of the 128 programs, so no program change in any input lacks one.
    for (int p = 0; p < 128; ++p) manifest += "[[patch]]\nprogram = " + std::to_string(p) + "\n";
    const std::string manifestPath = dir.file("in.toml");
    const std::string midiPath = dir.file("in.mid");
    const PreparedSong prepared = PreparedSong::fromText(manifest, manifestPath);
    const PreparedSong bank = PreparedSong::withBank(midiPath);

    // The four-byte MThd alone is the input expected to be refused.
    std::vector<std::vector<uint8_t>> inputs = {test::midiFile(smallMidi()), {'M', 'T', 'h', 'd'}};
    std::vector<std::filesystem::path> seeds;
    // The path is relative to the working directory, and directory_iterator throws if it is
    // missing there.
    for (const auto& e : std::filesystem::directory_iterator("tests/fuzz/corpus/midi"))
        seeds.push_back(e.path());
    ASSERT_FALSE(seeds.empty());
    // Sorted because directory_iterator's order is unspecified, so the input numbers in the traces
    // stay fixed between runs.
    std::sort(seeds.begin(), seeds.end());
    for (const auto& seed : seeds) inputs.push_back(test::readBytes(seed.string()));

    int images = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        dir.write("in.mid", inputs[i]);
        // The prepared setups are reused, and placing drum kits must not leak into the next file.
        for (int round = 0; round < 2; ++round) {
            const std::string fresh =
                outcome([&] { return compileSongText(manifest, manifestPath); });
            EXPECT_EQ(outcome([&] { return prepared.compile(inputs[i]); }), fresh);
            const std::string fromBank = outcome([&] { return compileMidiWithBank(midiPath); });
            EXPECT_EQ(outcome([&] { return bank.compile(inputs[i]); }), fromBank);
            // Each bool adds 0 or 1.
            images += !fresh.starts_with("refused") + !fromBank.starts_with("refused");
        }
    }
    // The seeds and the small file compile on both paths; only the truncated header is refused.
    EXPECT_EQ(images, 2 * 2 * (static_cast<int>(inputs.size()) - 1));
}

TEST(SongCompiler, PreparedManifestMustNameAMidiFile) {
    // Without a midi key in [song], fromText refuses the manifest.
    EXPECT_THROW(PreparedSong::fromText("[song]\n[[patch]]\nprogram = 0\n", "bank.toml"),
                 SongError);
}

TEST(SongCompiler, BadSourcesNameFileLineAndFault) {
    const std::string longText(8200, 'a');
    const std::vector<uint8_t> truncated = {'M', 'T', 'h', 'd', 0,   0,   0, 6, 0, 0, 0,    1,
                                            0,   96,  'M', 'T', 'r', 'k', 0, 0, 1, 0, 0x00, 0x90};
    const std::vector<uint8_t> notMidi = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const BadSource cases[] = {
        {"unknown parameter", "[[patch]]\nprogram = 0\nosc4.mode = 1\n", oneNote(0),
         "song.toml:5: unknown parameter \"osc4.mode\""},
        {"value out of range", "[[patch]]\nprogram = 0\npan = 200\n", oneNote(0),
         "song.toml:5: value out of range: pan = 200 (allowed 0 to 128)"},
        {"unknown choice", "[[patch]]\nprogram = 0\nfilter1 = { mode = \"Wobble\" }\n", oneNote(0),
         "song.toml:5: unknown value \"Wobble\" for filter1.mode"},
        {"unknown global", "[globals]\nreverb.size = 3\n[[patch]]\nprogram = 0\n", oneNote(0),
         "song.toml:4: unknown global parameter \"reverb.size\""},
        {"unknown modulation source",
         "[[patch]]\nprogram = 0\nmod = [{ source = \"wheel\", destination = \"pan\" }]\n",
         oneNote(0), "song.toml:5: unknown modulation source \"wheel\""},
        {"program without a patch", "[[patch]]\nprogram = 0\n", oneNote(5),
         "song.toml:2: no patch for program 5 (channel 1, tick 0); write a [[patch]] for each, "
         "or set bank = \"gm\" in [song]"},
        {"programs without patches", "[[patch]]\nprogram = 0\n",
         test::midiFile({{0, {0xC0, 38}},
                         {0, {0xC1, 5}},
                         {0, {0xC2, 38}},
                         {1, {0x90, 60, 90}},
                         {1, {0x91, 60, 90}},
                         {1, {0x92, 60, 90}},
                         {9, {0x90, 60, 0}},
                         {9, {0x91, 60, 0}},
                         {9, {0x92, 60, 0}}}),
         "song.toml:2: no patches for program 5 (channel 2, tick 0), program 38 (channel 1, tick "
         "0); write"},
        {"no patch at all", "", oneNote(0), "the song has no [[patch]]; write one for each"},
        {"speech text too long", "speech = [\"" + longText + "\"]\n[[patch]]\nprogram = 0\n",
         oneNote(0), "song.toml:3: speech text is too long"},
        {"not a MIDI file", "[[patch]]\nprogram = 0\n", notMidi,
         "small.mid: not a Standard MIDI File"},
        {"truncated MIDI file", "[[patch]]\nprogram = 0\n", truncated,
         "small.mid: chunk at byte 14 runs past the end"},
        {"TOML syntax", "[[patch]]\nprogram = = 0\n", oneNote(0), "song.toml:4:"},
        {"float program", "[[patch]]\nprogram = 1e28\n", oneNote(0),
         "song.toml:4: program must be a whole number"},
        {"float parameter", "[[patch]]\nprogram = 0\npan = 64.5\n", oneNote(0),
         "song.toml:5: pan must be a whole number"},
        {"float mapping", "channels = { 9 = 4.0 }\n[[patch]]\nprogram = 0\n", oneNote(0),
         "song.toml:3: channels.9 must be a whole number"},
    };
    // Each case gets its own directory, so no file from an earlier case is read.
    for (const BadSource& c : cases) {
        ScratchDir dir;
        dir.write("small.mid", c.midi);
        const std::string path = dir.write("song.toml", "[song]\nmidi = \"small.mid\"\n" + c.lines);
        try {
            compileSongFile(path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const SongError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        }
    }
}

// The text is checked before the TOML parser classifies its characters: well-formed UTF-8, and
// characters beyond ASCII only where TOML allows them.
TEST(SongCompiler, SourceTextIsCheckedBeforeParsing) {
    const std::string patch = "[[patch]]\nprogram = 0\n";
    const struct {
        std::string text;
        std::string message;  // empty: the source compiles
    } cases[] = {
        {"\xCE\x8D",
         "song.toml:1: character U+038D outside a string or comment; characters beyond ASCII "
         "belong in strings and comments (byte 0)"},
        {"[song]\nmidi = \"small.mid\"\n\xC3\xA9 = 1\n",
         "song.toml:3: character U+00E9 outside a string or comment; characters beyond ASCII "
         "belong in strings and comments (byte 26)"},
        {"[song]\ntitle = 4\"\xCB\x85\"\n", "song.toml:2: character U+02C5 outside a string"},
        {"[song]\n# \xFF\n", "song.toml:2: invalid UTF-8: byte 0xFF"},
        {"[song] # \xC0\xAF\n", "song.toml:1: invalid UTF-8: byte 0xC0"},      // overlong '/'
        {"[song] # \xED\xA0\x80\n", "song.toml:1: invalid UTF-8: byte 0xED"},  // surrogate
        {"[song] # \xE2\x82", "song.toml:1: invalid UTF-8: byte 0xE2"},        // cut off
        {std::string("[song]\nx = 5\0['t\"\xCB\x85\"\n", 21),
         "song.toml:2: control character U+0000 is not allowed in a song source (byte 12)"},
        {"[song]\ntitle = \"a\x1B[2J\"\n", "song.toml:2: control character U+001B"},
        // A bad value before an accent: refused before the parser meets the accent.
        {"[song]\nmidi = 0000-00['t\"\xCB\x85\"\n", "song.toml:2: "},
        {"[song]\nmidi = \"small.mid\"\ntitle = \"\"\"a\\\n  \xC3\xA9\"\"\"\n" + patch,
         "song.toml:4: character U+00E9 after a line-ending backslash"},
        {"\xEF\xBB\xBF# caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5\n[song]\nmidi = \"small.mid\"\n"
         "title = \"caf\xC3\xA9\"\n[[patch]]\nprogram = 0\nname = '\xCE\x8D'\n",
         ""},
        {"[song]\nmidi = \"small.mid\"\ntitle = \"\"\"\"x\"\"\"\"\" # \xC3\xA9\n" + patch, ""},
        {"[song]\nmidi = \"small.mid\"\n[globals]\n\"r\xC3\xA9verb\" . \"x\" = 1\n" + patch,
         "unknown global parameter \"r\xC3\xA9verb.x\""},
    };
    ScratchDir dir;
    dir.write("small.mid", oneNote(0));
    // One directory serves every case; song.toml is overwritten each time.
    for (const auto& c : cases) {
        const std::string path = dir.write("song.toml", c.text);
        try {
            compileSongFile(path);
            // An empty message marks a source that must compile.
            EXPECT_EQ(c.message, "") << c.text << ": accepted";
        } catch (const SongError& e) {
            const std::string message = e.what();
            EXPECT_FALSE(c.message.empty()) << c.text << ": " << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
        }
    }
}

TEST(SongCompiler, ToolExitsWithOneOnBadSourceAndTwoOnBadUsage) {
    ScratchDir dir;
    dir.write("small.mid", oneNote(0));
    const std::string bad =
        dir.write("bad.toml", "[song]\nmidi = \"small.mid\"\n[[patch]]\nprogram = 0\npan = 300\n");
    const std::string out = dir.file("out.song");
    const std::vector<uint8_t> before = {1, 2, 3};
    // A failed build must leave these three bytes unchanged.
    dir.write("out.song", before);

    const test::RunResult r = test::runTool("build " + bad + " -o " + out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("bad.toml:5: value out of range: pan = 300"), std::string::npos)
        << r.output;
    EXPECT_EQ(test::readBytes(out), before) << "a failed build leaves the output alone";

    // Usage errors exit with 2: a missing argument, a negative --seconds, and an unknown command.
    EXPECT_EQ(test::runTool("build").exitCode, 2);
    EXPECT_EQ(test::runTool("render --seconds -3 -o x.wav").exitCode, 2);
    EXPECT_EQ(test::runTool("frobnicate").exitCode, 2);
    // Every subcommand's --help exits with 0 and prints a usage text.
    for (const char* sub : {"render", "info", "build", "export-embedded", "params"}) {
        const test::RunResult help = test::runTool(std::string(sub) + " --help");
        EXPECT_EQ(help.exitCode, 0) << sub;
        EXPECT_NE(help.output.find("Usage"), std::string::npos) << sub << ": " << help.output;
    }
}

}  // namespace
}  // namespace kestrune
