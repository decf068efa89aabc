// The instrument's bank: programs without a patch of their own, byte edits, and the source text
// that saves a bank and reads it back.
#include "plugin/bank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugin/bank_file.h"
#include "plugin/bank_names.h"
#include "plugin/bank_source.h"
#include "songsrc/song_builder.h"
#include "songsrc/song_error.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {
namespace {

int param(const char* name) {
    return findParam(patchParams(), name);
}

TEST(Bank, AProgramWithoutAPatchFollowsTheLowestUntilEdited) {
    std::unique_ptr<Bank> bank = neutralBank();
    const int gain = param("osc1.gain");
    EXPECT_EQ(bank->patch(5), bank->patch(0));
    EXPECT_FALSE(bank->setPatchByte(5, gain, patchParams()[gain].defaultValue))
        << "writing the value it already plays gives it no patch of its own";
    EXPECT_EQ(bank->present[5], 0);

    EXPECT_TRUE(bank->setPatchByte(0, gain, 20));
    EXPECT_EQ(bank->patch(5)[gain], 20) << "program 5 still plays program 0";
    EXPECT_TRUE(bank->setPatchByte(5, gain, 70));
    EXPECT_EQ(bank->present[5], 1);
    EXPECT_EQ(bank->patch(5)[gain], 70);
    EXPECT_EQ(bank->patch(0)[gain], 20);
    EXPECT_EQ(bank->patch(5)[param("volume")], bank->patch(0)[param("volume")])
        << "the rest of the copy is program 0's";
    EXPECT_EQ(bank->patch(6), bank->patch(0));
}

TEST(Bank, ANewInstanceStartsWithTheGeneralMidiBank) {
    std::unique_ptr<Bank> bank = defaultBank();
    for (int program = 0; program < 128; ++program) EXPECT_EQ(bank->present[program], 1) << program;
    EXPECT_NE(std::memcmp(bank->patch(0), bank->patch(40), PATCH_SLOT_BYTES), 0)
        << "a piano and a violin are different patches";
}

TEST(Bank, SavedSourceReadsBackIntoTheSameBank) {
    std::vector<std::string> warnings;
    std::unique_ptr<Bank> bank = bankFromSource(R"(
[song]
speech = ["!hEH_lOW ", "say \"x\""]
[globals]
masterHighCut = 100
[[patch]]
program = 2
name = "glass \\ \"bells\" \u00e9"
polyphony = 3
filter1.mode = "Peak"
mod = [ { source = "lfo2", amount = 3, destination = "compressor.ratio" } ]
)",
                                                "bank.toml", warnings);
    EXPECT_TRUE(warnings.empty());
    bank->setPatchByte(9, param("pan"), 7);
    bank->setGlobal(findParam(globalParams(), "delay.wet"), 101);

    const std::string text = bankToSource(*bank);
    std::unique_ptr<Bank> back = bankFromSource(text, "saved", warnings);
    for (int p : {0, 1, 2, 9}) {
        const uint8_t* a = bank->patch(p);
        EXPECT_EQ(std::memcmp(a, back->patch(p), PATCH_HEADER_BYTES + 3u * a[Patch::MOD_COUNT]), 0)
            << "program " << p << "\n"
            << text;
    }
    EXPECT_EQ(back->patch(2)[Patch::MOD_COUNT], 1);
    EXPECT_EQ(std::memcmp(bank->globals, back->globals, GLOBAL_PARAM_COUNT), 0);
    ASSERT_EQ(back->speechCount, 2u);
    EXPECT_STREQ(back->speechText(1), "say \"x\"");
    EXPECT_STREQ(back->names[2], "glass \\ \"bells\" \u00e9");
    EXPECT_STREQ(back->names[9], "") << "an edited program that had no patch has no name";
}

// A compiled source gives programs without a patch copies of the lowest one; read back, they must
// still follow it, or a saved bank gains patches and stops following edits.
TEST(Bank, ProgramsWithoutAPatchInASourceStillFollowTheLowestOnceRead) {
    const std::string source =
        "[song]\n[[patch]]\nprogram = 2\npolyphony = 3\n[[patch]]\nprogram = 5\n";
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kestrune-fallback-" + std::to_string(getpid()) + ".toml"))
                                 .string();
    std::ofstream(path) << source;
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "bank file" : "saved state");
        std::vector<std::string> warnings;
        std::unique_ptr<Bank> bank =
            fromFile ? loadBankFile(path, warnings) : bankFromSource(source, "saved", warnings);
        for (int p = 0; p < PROGRAM_COUNT; ++p)
            EXPECT_EQ(bank->present[p], p == 2 || p == 5 ? 1 : 0) << "program " << p;
        const int gain = param("osc1.gain");
        bank->setPatchByte(2, gain, 33);
        for (int p : {0, 3, 4, 9}) EXPECT_EQ(bank->patch(p)[gain], 33) << "program " << p;
        EXPECT_NE(bank->patch(5)[gain], 33);
    }
    std::remove(path.c_str());

    // Saved and restored, an edited bank gives the same text again.
    std::unique_ptr<Bank> edited = neutralBank();
    edited->setPatchByte(3, param("pan"), 7);
    const std::string text = bankToSource(*edited);
    std::vector<std::string> warnings;
    EXPECT_EQ(bankToSource(*bankFromSource(text, "saved", warnings)), text);
}

TEST(Bank, TheBuiltInBanksNamesComeAlongAndLongNamesKeepWholeCharacters) {
    std::vector<std::string> warnings;
    std::unique_ptr<Bank> bank = bankFromSource(
        "[song]\nbank = \"gm\"\n[[patch]]\nprogram = 1\nname = \"mine\"\n[[patch]]\n"
        "program = 2\n",
        "bank.toml", warnings);
    EXPECT_STREQ(bank->names[0], "acoustic grand piano");
    EXPECT_STREQ(bank->names[1], "mine");
    EXPECT_STREQ(bank->names[2], "") << "a patch of its own without a name";
    const std::string text = bankToSource(*bank);
    EXPECT_NE(text.find("program = 0\nname = \"acoustic grand piano\"\n"), std::string::npos);
    // Saved on the built-in bank, so that a song made from it maps MIDI and drums as live play
    // does; a bank of its own stays one.
    EXPECT_NE(text.find("[song]\nbank = \"gm\"\n"), std::string::npos);
    EXPECT_NE(bankFromSource(text, "saved", warnings)->generalMidi, 0);
    EXPECT_EQ(bankToSource(*bankFromSource("[song]\n[[patch]]\nprogram = 0\n", "own", warnings))
                  .find("bank = "),
              std::string::npos);

    // 62 bytes, then a two-byte character that would end one byte past the room.
    setProgramName(*bank, 5, std::string(62, 'a') + "\u00e9");
    EXPECT_EQ(std::string(bank->names[5]), std::string(62, 'a'));
}

TEST(Bank, ImageBytesASourceCannotHoldAreClampedWithWarnings) {
    std::vector<std::string> warnings;
    std::unique_ptr<Bank> bank = bankFromSource("[song]\n[[patch]]\nprogram = 0\n", "b", warnings);
    // Build an image by hand from the bank's source, then damage its patch bytes.
    std::vector<uint8_t> image;
    {
        SongDescription song;
        std::vector<uint8_t> patch(bank->patch(0), bank->patch(0) + PATCH_HEADER_BYTES + 6);
        patch[param("pan")] = 200;
        patch[Patch::POLYPHONY] = 0;
        patch[Patch::MOD_COUNT] = 2;
        const uint8_t mods[6] = {30, 200, 5, 1, 64, 120};  // amount too large; no destination
        std::memcpy(patch.data() + Patch::MOD_ENTRIES, mods, 6);
        song.patches.push_back(patch);
        song.globalParams.assign(GLOBAL_PARAM_COUNT, 0);
        ASSERT_TRUE(buildImage(song, image));
    }
    warnings.clear();
    std::unique_ptr<Bank> loaded = bankFromImage(image.data(), image.size(), "x.song", warnings);
    const uint8_t* p = loaded->patch(0);
    EXPECT_EQ(p[param("pan")], 128);
    EXPECT_EQ(p[Patch::POLYPHONY], 1);
    ASSERT_EQ(p[Patch::MOD_COUNT], 1);
    EXPECT_EQ(p[Patch::MOD_ENTRIES + 0], MOD_SOURCE_COUNT - 1)
        << "any source from 12 reads the note";
    EXPECT_EQ(p[Patch::MOD_ENTRIES + 1], 127);
    EXPECT_EQ(warnings.size(), 4u);
    for (const std::string& w : warnings) EXPECT_EQ(w.rfind("x.song: program 0 ", 0), 0u) << w;

    EXPECT_THROW(bankFromImage(image.data(), 20, "short.song", warnings), SongError);
}

// Saved state is text from a project file: it may not reach other files nor be of any size.
TEST(Bank, SavedSourceNamesNoMidiFileAndHasTheSourceSizeLimit) {
    std::vector<std::string> warnings;
    const std::string patch = "[[patch]]\nprogram = 0\n";
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"[song]\nmidi = \"/etc/hostname\"\n" + patch, "saved:2: a bank names no MIDI file"},
        {"[song]\nmidi = \"song.mid\"\n" + patch, "saved:2: a bank names no MIDI file"},
        {"[song]\n" + patch + "#" + std::string(16u << 20, 'x'), "saved: text is larger than"},
    };
    for (const Case& c : cases) {
        try {
            bankFromSource(c.text, "saved", warnings);
            ADD_FAILURE() << c.error;
        } catch (const SongError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
}

// An image whose `count` speech offsets all point at one text of `length` characters (the other
// texts are empty and left unreferenced), as a hostile image may share storage.
std::vector<uint8_t> imageSharingOneText(size_t count, size_t length) {
    SongDescription song;
    song.patches.push_back(makePlainPatch(0, 1));
    song.globalParams.assign(GLOBAL_PARAM_COUNT, 0);
    song.speechTexts.assign(count, "");
    song.speechTexts[0] = std::string(length, 'a');
    std::vector<uint8_t> image;
    EXPECT_TRUE(buildImage(song, image));
    // The speech block ends the image: its size, count, offsets, then the texts.
    const size_t block = image.size() - (4 + 4 * count + length + 1 + (count - 1));
    const uint8_t* first = image.data() + block + 4;
    for (size_t k = 1; k < count; ++k) std::memcpy(image.data() + block + 4 + 4 * k, first, 4);
    return image;
}

TEST(Bank, SpeechTextsSharedInAnImageAreBoundedByWhatTheBankHolds) {
    struct Case {
        size_t count, length;
        bool loads;
    };
    // The first overflowed the bank's character store by megabytes, the second by about 1.7 KB.
    for (const Case c :
         {Case{256, 6900, false}, Case{2, 7000, false}, Case{2, 3000, true}, Case{40, 150, true}}) {
        SCOPED_TRACE(std::to_string(c.count) + " offsets at " + std::to_string(c.length));
        const std::vector<uint8_t> image = imageSharingOneText(c.count, c.length);
        std::vector<std::string> warnings;
        if (!c.loads) {
            try {
                bankFromImage(image.data(), image.size(), "shared.song", warnings);
                ADD_FAILURE() << "loaded";
            } catch (const SongError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("shared.song: speech texts", 0), 0u)
                    << e.what();
            }
            continue;
        }
        std::unique_ptr<Bank> bank =
            bankFromImage(image.data(), image.size(), "shared.song", warnings);
        ASSERT_EQ(bank->speechCount, c.count);
        EXPECT_EQ(std::string(bank->speechText(c.count - 1)), std::string(c.length, 'a'));
        // Held apart, the texts save as a source that reads back.
        std::unique_ptr<Bank> back = bankFromSource(bankToSource(*bank), "saved", warnings);
        EXPECT_EQ(back->speechCount, c.count);
    }
}

}  // namespace
}  // namespace kestrune::plugin
