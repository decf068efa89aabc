// `base` in a [[patch]] or [[drum]]: a General MIDI bank patch with single keys overridden.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/song_image.h"
#include "synth/core/patch.h"
#include "tool_fixture.h"
#include "songsrc/param_table.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// The bytes of program's patch in a compiled song: parameters, polyphony, entries.
std::vector<uint8_t> patchOf(const std::vector<uint8_t>& image, int program) {
    // parseImage fills the layout with pointers into image. patchMap begins with one 32-bit offset
    // per program, each counted from patchMap itself.
    ImageLayout l{};
    EXPECT_TRUE(parseImage(image.data(), image.size(), l, nullptr));
    const uint8_t* p = l.patchMap + readU32(l.patchMap + 4 * program);
    // A patch is PATCH_HEADER_BYTES of header plus three bytes per modulation entry, counted by
    // the byte at Patch::MOD_COUNT. For example, a count of 2 gives the header plus 6 bytes.
    return std::vector<uint8_t>(p, p + PATCH_HEADER_BYTES + 3u * p[Patch::MOD_COUNT]);
}

std::vector<uint8_t> compiled(const ScratchDir& dir, const std::string& lines) {
    return compileSongText("[song]\nmidi = \"one.mid\"\n" + lines, dir.file("song.toml")).image;
}

TEST(PatchBase, ABaseWithoutOverridesIsTheBanksPatch) {
    ScratchDir dir;
    dir.write("one.mid",
              test::midiFile({{0, {0xC0, 38}}, {1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}}));
    // With bank = "gm" and no [[patch]], program 38 (selected by the program change 0xC0 38 at
    // tick 0) comes straight from the bank; this is the reference.
    const std::vector<uint8_t> bank = patchOf(compiled(dir, "bank = \"gm\"\n"), 38);
    ASSERT_GT(bank[Patch::MOD_COUNT], 0) << "the bank's patch routes the controllers";
    // A bare number and the "gm:number" form must both name the same bank patch.
    for (const char* base : {"38", "\"gm:38\""}) {
        const std::string patch = std::string("[[patch]]\nprogram = 38\nbase = ") + base + "\n";
        EXPECT_EQ(patchOf(compiled(dir, patch), 38), bank) << base;
    }

    // Single keys override; modulation entries follow the base's.
    const std::vector<uint8_t> edited =
        patchOf(compiled(dir,
                         "[[patch]]\nprogram = 38\nbase = 38\nfilter1.cutoff = 20\npolyphony = 2\n"
                         "mod = [{ source = \"lfo1\", amount = 70, destination = \"pan\" }]\n"),
                38);
    const int cutoff = findParam(patchParams(), "filter1.cutoff");
    const int pan = findParam(patchParams(), "pan");
    // The added mod entry contributes exactly three bytes after the base's own entries.
    ASSERT_EQ(edited.size(), bank.size() + 3);
    for (size_t i = 0; i < bank.size(); ++i) {
        // findParam's index is used directly as the byte offset of that parameter within the
        // patch.
        if (i == static_cast<size_t>(cutoff)) {
            EXPECT_EQ(edited[i], 20);
        } else if (i == Patch::POLYPHONY) {
            EXPECT_EQ(edited[i], 2);
        } else if (i == Patch::MOD_COUNT) {
            EXPECT_EQ(edited[i], bank[i] + 1);
        } else {
            EXPECT_EQ(edited[i], bank[i]) << "byte " << i;
        }
    }
    // The last byte of the added entry is the destination's parameter index, here pan's.
    EXPECT_EQ(edited.back(), pan);
}

TEST(PatchBase, AKitStartsFromTheBanksKitOfItsGroup) {
    ScratchDir dir;
    dir.write("one.mid", test::midiFile({{0, {0x99, 38, 90}}, {9, {0x99, 38, 0}}}));
    // A snare kit based on "gm:snare" with no overrides must compile to the same image as the bank
    // alone.
    const std::vector<uint8_t> plain = compiled(dir, "bank = \"gm\"\n");
    const std::vector<uint8_t> based =
        compiled(dir, "bank = \"gm\"\n[[drum]]\ngroup = \"snare\"\nbase = \"gm:snare\"\n");
    EXPECT_EQ(based, plain);
}

TEST(PatchBase, WhatBaseCannotNameIsRefusedOnItsLine) {
    ScratchDir dir;
    dir.write("one.mid", test::midiFile({{1, {0x90, 60, 90}}, {9, {0x90, 60, 0}}}));
    // The refused values cover a number out of reach, an unknown name within gm, an unknown bank,
    // a non-integer and an index too large.
    for (const char* base : {"200", "\"gm:x\"", "\"rock:3\"", "1.5", "\"gm:1000\""}) {
        try {
            compiled(dir, std::string("[[patch]]\nprogram = 0\nbase = ") + base + "\n");
            ADD_FAILURE() << base << " accepted";
        } catch (const SongError& e) {
            EXPECT_NE(std::string(e.what()).find("song.toml:5: "), std::string::npos)
                << base << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace kestrune
