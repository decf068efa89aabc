// A source's reference to its MIDI file: where each rule lets it lead, and what a refusal says.
#include "songsrc/file_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

TEST(FileReference, InsideFolderRefusesWhatLeadsOutAndNamesSourceAndReference) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.path / "song" / "sub");
    dir.write("outside.mid", std::string("MThd"));
    // The link sits inside song/ and its name looks harmless, but it resolves to outside.mid one
    // level up, so the rule must follow links and not just inspect the text of the reference.
    std::filesystem::create_symlink("../outside.mid", dir.path / "song" / "link.mid");
    // A link back to the scratch root lets "up/outside.mid" escape through a folder rather than a
    // file.
    std::filesystem::create_symlink(dir.path, dir.path / "song" / "up");
    // The source sits in song/, so that folder is the one every reference must stay inside.
    const std::string source = dir.file("song/song.toml");
    const struct {
        std::string reference;
        bool allowed;
    } cases[] = {
        {"inside.mid", true},
        {"sub/deep.mid", true},
        {"sub/../inside.mid", true},
        {"./inside.mid", true},
        {"missing/later.mid", true},  // reading it is what fails, with its own message
        {"../outside.mid", false},
        {"sub/../../outside.mid", false},
        {dir.file("outside.mid"), false},
        {"/etc/hostname", false},
        {"link.mid", false},
        {"up/outside.mid", false},
    };
    for (const auto& c : cases) {
        if (c.allowed) {
            // Allowed references come back joined onto the source's folder exactly as written,
            // without normalising, so "sub/../inside.mid" keeps its "..".
            EXPECT_EQ(resolveReference(source, 3, c.reference, FileReferences::InsideFolder),
                      (dir.path / "song" / c.reference).string());
            continue;
        }
        try {
            resolveReference(source, 3, c.reference, FileReferences::InsideFolder);
            // Reached only when resolveReference returned instead of throwing.
            ADD_FAILURE() << c.reference << " was let through";
        } catch (const SongError& e) {
            const std::string what = e.what();
            // rfind at position 0 tests for a prefix: the message must begin with the source path
            // and the line number given, here 3.
            EXPECT_EQ(what.rfind(source + ":3: ", 0), 0u) << what;
            // The refused reference is quoted in the message, so even an absolute path appears
            // exactly as passed.
            EXPECT_NE(what.find("\"" + c.reference + "\""), std::string::npos) << what;
            EXPECT_NE(what.find("outside the source's folder"), std::string::npos) << what;
        }
    }
}

TEST(FileReference, RefusedAndBadNamesFailAnywhereLeadsWhereverItSays) {
    // Anywhere joins the reference onto the source's folder without resolving "..", and an
    // absolute reference passes through unchanged.
    EXPECT_EQ(resolveReference("a/song.toml", 2, "../b.mid", FileReferences::Anywhere),
              "a/../b.mid");
    EXPECT_EQ(resolveReference("a/song.toml", 2, "/x/b.mid", FileReferences::Anywhere), "/x/b.mid");
    const struct {
        std::string reference;
        FileReferences rule;
        const char* says;
    } refusals[] = {
        {"b.mid", FileReferences::Refused, "opened from memory without a name"},
        {"", FileReferences::InsideFolder, "name is empty"},
        {std::string("b.mid\0.x", 8), FileReferences::Anywhere, "NUL"},
    };
    for (const auto& r : refusals) {
        try {
            // Each of these refusals happens regardless of folder, so a source name with no folder
            // still yields the "<memory>:4: " prefix.
            resolveReference("<memory>", 4, r.reference, r.rule);
            ADD_FAILURE() << r.says << ": let through";
        } catch (const SongError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("<memory>:4: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
}

// The song tool compiles the files its user names, whose references stay the user's own.
TEST(FileReference, SongFilesAndTextsDiffer) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.path / "song");
    dir.write("one.mid", test::midiFile({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}));
    // The reference climbs out of song/ to reach one.mid.
    const std::string text = "[song]\nbank = \"gm\"\nmidi = \"../one.mid\"\n";
    const std::string source = dir.write("song/song.toml", text);
    EXPECT_FALSE(compileSongFile(source).image.empty());
    // The same text and source fail when given as text, so the reference that leaves the folder is
    // accepted only through compileSongFile.
    EXPECT_THROW(compileSongText(text, source), SongError);
}

}  // namespace
}  // namespace kestrune
