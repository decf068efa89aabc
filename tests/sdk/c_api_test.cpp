// The C interface: songs from every kind of input, live MIDI, and every entry point's refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrune/kestrune.h"

namespace {

// A path relative to the working directory, so the tests expect to run where a songs folder sits.
// The same string is also passed as the source's name when opening from memory, which places the
// bytes in that folder.
const std::string SOURCE = "songs/speech_demo.toml";
// Frames per render call. Each frame takes two floats in the output buffer, so one block fills
// 2048 floats.
constexpr size_t BLOCK = 1024;

// A source with one patch and no MIDI file: silent until MIDI comes in.
constexpr char BANK_SOURCE[] = R"(
[song]
title = "bank"
[[patch]]
program = 0
osc1 = { mode = "TriSaw", gain = 100 }
env1 = { attack = 0, decay = 0, sustain = 128, release = 24 }
volume = 100
)";

// A folder of its own under the system's temporary one, removed with everything in it.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        // mkdtemp fills in the trailing X's in place, so the template must sit in a writable
        // buffer rather than a literal.
        std::string name =
            (std::filesystem::temp_directory_path() / "kestrune-sdk-XXXXXX").string();
        // mkdtemp creates the folder and returns the same buffer, now holding the unique name.
        path = mkdtemp(name.data());
    }
    // Removes the whole tree, including every file the test wrote through write.
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    template <typename Bytes>
    std::string write(const std::string& name, const Bytes& bytes) const {
        // Creates or truncates the file. The stream closes at the end of the statement, so the
        // bytes are on disk before the path is returned.
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // Returns the full path so a caller can hand it straight to kestrune_open_file.
        return file(name);
    }
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
    // than an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Player {
    kestrune_player* p = nullptr;
    // EXPECT rather than ASSERT, because a constructor cannot return out of the test body.
    Player() { EXPECT_EQ(kestrune_create(44100, &p), KESTRUNE_OK); }
    ~Player() { kestrune_destroy(p); }
    // Renders blocks back to back into one buffer; for example, 40 blocks give 2 × 1024 × 40 =
    // 81920 floats.
    std::vector<float> render(size_t blocks) {
        std::vector<float> out(2 * BLOCK * blocks);
        for (size_t b = 0; b < blocks; ++b)
            EXPECT_EQ(kestrune_render(p, out.data() + 2 * BLOCK * b, BLOCK), KESTRUNE_OK);
        return out;
    }
};

// Besides returning the largest magnitude, this fails the test on any NaN or infinite sample.
float peak(const std::vector<float>& s) {
    float m = 0.0f;
    for (float v : s) {
        EXPECT_TRUE(std::isfinite(v));
        m = std::max(m, std::fabs(v));
    }
    return m;
}

// The image the source compiles to, read back through the library's own compiler.
std::vector<float> renderOpened(const void* data, size_t size, const char* name) {
    // A fresh player, so nothing the caller had opened or played carries over.
    Player pl;
    EXPECT_EQ(kestrune_open_memory(pl.p, data, size, name), KESTRUNE_OK)
        << kestrune_last_error(pl.p);
    EXPECT_EQ(kestrune_play(pl.p), KESTRUNE_OK);
    // Forty blocks, matching the caller's own render, so the two sample vectors can be compared
    // whole.
    return pl.render(40);
}

TEST(CApi, SourceFileAndSourceBytesPlayTheSameSamples) {
    Player pl;
    ASSERT_EQ(kestrune_open_file(pl.p, SOURCE.c_str()), KESTRUNE_OK) << kestrune_last_error(pl.p);
    int32_t length = 0;
    EXPECT_EQ(kestrune_length(pl.p, &length), KESTRUNE_OK);
    // Length is in the same milliseconds that seek and position use, so the song must last more
    // than a second.
    EXPECT_GT(length, 1000);
    ASSERT_EQ(kestrune_play(pl.p), KESTRUNE_OK);
    const std::vector<float> fromFile = pl.render(40);
    EXPECT_GT(peak(fromFile), 0.01f);
    const std::vector<uint8_t> text = readFile(SOURCE);
    // The same bytes under the same name, opened from memory, must give bit-identical samples to
    // the file path.
    EXPECT_EQ(renderOpened(text.data(), text.size(), SOURCE.c_str()), fromFile);
    const std::vector<uint8_t> midi = readFile("songs/speech_demo.mid");
    // The MIDI file alone plays with the General MIDI bank: other sound, same rules.
    EXPECT_GT(peak(renderOpened(midi.data(), midi.size(), "speech_demo.mid")), 0.0f);
}

// Whoever wrote a source chose the file it names: it may lead only into the source's folder.
TEST(CApi, SourcesNameOnlyFilesInTheirOwnFolder) {
    const ScratchDir dir;
    // Layout: outside.mid sits at the scratch root, beside the song folder; inside.mid sits below
    // song/sub.
    std::filesystem::create_directories(dir.path / "song" / "sub");
    const std::vector<uint8_t> midi = readFile("songs/speech_demo.mid");
    for (const char* name : {"outside.mid", "song/sub/inside.mid"}) dir.write(name, midi);
    // Builds the smallest source that names a MIDI file, using the gm bank so no patches are
    // needed.
    auto sourceNaming = [](const std::string& reference) {
        return "[song]\nbank = \"gm\"\nmidi = \"" + reference + "\"\n";
    };
    // This file does not exist yet for the memory open; the name alone decides where references
    // are looked up.
    const std::string name = dir.file("song/song.toml");
    const std::string inside = sourceNaming("sub/inside.mid");
    Player pl;
    EXPECT_EQ(kestrune_open_memory(pl.p, inside.data(), inside.size(), name.c_str()), KESTRUNE_OK)
        << kestrune_last_error(pl.p);
    // The same text written to disk and opened by path must resolve the reference the same way.
    ASSERT_EQ(kestrune_open_file(pl.p, dir.write("song/song.toml", inside).c_str()), KESTRUNE_OK)
        << kestrune_last_error(pl.p);

    // Two ways out of the folder: climbing with a parent reference, and an absolute path to the
    // same file.
    for (const std::string& reference : {std::string("../outside.mid"), dir.file("outside.mid")}) {
        const std::string text = sourceNaming(reference);
        EXPECT_EQ(kestrune_open_memory(pl.p, text.data(), text.size(), name.c_str()),
                  KESTRUNE_ERROR_BAD_SONG);
        const std::string error = kestrune_last_error(pl.p);
        // The error must name both the source and the quoted reference, so a user can find the
        // offending line.
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_NE(error.find("\"" + reference + "\""), std::string::npos) << error;
        // A refused open leaves no song open, even though the previous open in this player
        // succeeded.
        EXPECT_EQ(kestrune_play(pl.p), KESTRUNE_ERROR_NOT_OPEN);
        EXPECT_EQ(kestrune_open_file(pl.p, dir.write("song/song.toml", text).c_str()),
                  KESTRUNE_ERROR_BAD_SONG);
        EXPECT_NE(std::string(kestrune_last_error(pl.p)).find(reference), std::string::npos);
    }
    // Without a name nothing places the source, so even its neighbour is out of reach.
    const std::string plain = sourceNaming("speech_demo.mid");
    // A null name and an empty name are both treated as no name.
    for (const char* unnamed : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(kestrune_open_memory(pl.p, plain.data(), plain.size(), unnamed),
                  KESTRUNE_ERROR_BAD_SONG);
        EXPECT_NE(std::string(kestrune_last_error(pl.p)).find("without a name"), std::string::npos)
            << kestrune_last_error(pl.p);
    }
}

TEST(CApi, PositionFollowsRenderingAndSeek) {
    Player pl;
    ASSERT_EQ(kestrune_open_file(pl.p, SOURCE.c_str()), KESTRUNE_OK);
    ASSERT_EQ(kestrune_play(pl.p), KESTRUNE_OK);
    // 44 × 1024 = 45056 frames at 44100 Hz is about 1021.7 ms, and position reports 1021, so the
    // fraction is dropped.
    pl.render(44);  // 45056 frames: 1021 ms
    int32_t at = -1;
    EXPECT_EQ(kestrune_position(pl.p, &at), KESTRUNE_OK);
    EXPECT_EQ(at, 1021);
    // Seeking moves the position but keeps the player playing, as the next checks show.
    EXPECT_EQ(kestrune_seek(pl.p, 500), KESTRUNE_OK);
    EXPECT_EQ(kestrune_position(pl.p, &at), KESTRUNE_OK);
    EXPECT_EQ(at, 500);
    int playing = 0;
    EXPECT_EQ(kestrune_is_playing(pl.p, &playing), KESTRUNE_OK);
    EXPECT_EQ(playing, 1);
    // A zero fade stops at once, so the very next blocks must be exactly silent.
    EXPECT_EQ(kestrune_stop(pl.p, 0), KESTRUNE_OK);
    EXPECT_EQ(kestrune_is_playing(pl.p, &playing), KESTRUNE_OK);
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(peak(pl.render(2)), 0.0f);
}

TEST(CApi, GainScalesTheOutput) {
    Player loud, half;
    for (Player* pl : {&loud, &half}) {
        ASSERT_EQ(kestrune_open_file(pl->p, SOURCE.c_str()), KESTRUNE_OK);
        ASSERT_EQ(kestrune_play(pl->p), KESTRUNE_OK);
    }
    // Halving a float is exact, so the comparison below can demand bit-equal halves rather than a
    // tolerance.
    ASSERT_EQ(kestrune_set_gain(half.p, 0.5f), KESTRUNE_OK);
    const std::vector<float> a = loud.render(20), b = half.render(20);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i] * 0.5f) << i;
}

TEST(CApi, LiveMidiSoundsAndBadBytesAreRefusedWhole) {
    Player pl;
    // sizeof counts the literal's terminating NUL, which is not part of the source text.
    ASSERT_EQ(kestrune_open_memory(pl.p, BANK_SOURCE, sizeof BANK_SOURCE - 1, "bank.toml"),
              KESTRUNE_OK)
        << kestrune_last_error(pl.p);
    ASSERT_EQ(kestrune_play(pl.p), KESTRUNE_OK);
    // The effects' denormal guards leave a trace far below hearing, never a note.
    EXPECT_LT(peak(pl.render(4)), 1e-4f);
    const struct {
        std::vector<uint8_t> bytes;
        kestrune_status status;
    } cases[] = {
        {{0x90, 60}, KESTRUNE_ERROR_BAD_MIDI},             // cut short
        {{60, 100}, KESTRUNE_ERROR_BAD_MIDI},              // no status
        {{0xF0, 0x7E, 0xF7}, KESTRUNE_ERROR_BAD_MIDI},     // system exclusive
        {{0x90, 60, 100, 0xFD}, KESTRUNE_ERROR_BAD_MIDI},  // the engine's own end marker
        {{0x90, 0x90, 60, 100}, KESTRUNE_ERROR_BAD_MIDI},  // status inside a message
        {{0x90, 60, 100, 64}, KESTRUNE_ERROR_BAD_MIDI},    // running status cut short
        {std::vector<uint8_t>(4096, 0x90), KESTRUNE_ERROR_INVALID_ARGUMENT},
    };
    // Each refusal must return its status and leave a non-empty error text.
    for (const auto& c : cases) {
        EXPECT_EQ(kestrune_midi(pl.p, c.bytes.data(), c.bytes.size()), c.status);
        EXPECT_STRNE(kestrune_last_error(pl.p), "");
    }
    // Several refused buffers begin with a complete note-on. Silence here shows that no prefix of
    // a refused buffer was played.
    EXPECT_LT(peak(pl.render(4)), 1e-4f) << "a refused buffer played";
    // In standard MIDI terms: a note-on for 60, a second note 64 by running status, a program
    // change to 0, and controller 7 (channel volume) set to 100.
    const uint8_t chord[] = {0x90, 60, 100, 64, 100, 0xC0, 0, 0xB0, 7, 100};
    ASSERT_EQ(kestrune_midi(pl.p, chord, sizeof chord), KESTRUNE_OK) << kestrune_last_error(pl.p);
    EXPECT_GT(peak(pl.render(4)), 0.01f);
    // A zero length with a non-null pointer is accepted as doing nothing; a null pointer is
    // refused even at zero length.
    EXPECT_EQ(kestrune_midi(pl.p, chord, 0), KESTRUNE_OK);
}

TEST(CApi, DamagedInputIsRefusedWithItsNameAndClosesTheSong) {
    Player pl;
    std::vector<uint8_t> text = readFile(SOURCE);
    // A valid song is opened first, so each failure below can be seen to close it.
    ASSERT_EQ(kestrune_open_memory(pl.p, text.data(), text.size(), SOURCE.c_str()), KESTRUNE_OK);
    // A source whose last array is never closed.
    const std::string garbled = "[song]\ntitle = 3\nmidi = [\n";
    const uint8_t image[] = {0x60, 0, 0, 0, 1, 2, 3};
    // A standard MIDI file header that promises six bytes of header data but gives one.
    const uint8_t midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
    const struct {
        const void* data;
        size_t size;
    } inputs[] = {{garbled.data(), garbled.size()}, {image, sizeof image}, {midi, sizeof midi}};
    for (const auto& in : inputs) {
        // All three kinds of input fail with the same status, and the error carries the name given
        // by the caller.
        EXPECT_EQ(kestrune_open_memory(pl.p, in.data, in.size, "damaged"), KESTRUNE_ERROR_BAD_SONG);
        EXPECT_NE(std::string(kestrune_last_error(pl.p)).find("damaged"), std::string::npos)
            << kestrune_last_error(pl.p);
        EXPECT_EQ(kestrune_play(pl.p), KESTRUNE_ERROR_NOT_OPEN);
    }
    // A missing path and a directory both fail as file errors, each named in the text.
    for (const char* path : {"no/such/song.toml", "songs"}) {
        EXPECT_EQ(kestrune_open_file(pl.p, path), KESTRUNE_ERROR_FILE) << path;
        EXPECT_NE(std::string(kestrune_last_error(pl.p)).find(path), std::string::npos);
    }
    // A zero-sized song with a non-null pointer is a bad song, not a bad argument.
    EXPECT_EQ(kestrune_open_memory(pl.p, image, 0, "empty"), KESTRUNE_ERROR_BAD_SONG);
    // Here an empty path is an invalid argument, unlike an empty name for open_memory, which only
    // means the source is unnamed.
    EXPECT_EQ(kestrune_open_file(pl.p, ""), KESTRUNE_ERROR_INVALID_ARGUMENT);
    // With nothing open, rendering yields exact silence rather than an error.
    EXPECT_EQ(peak(pl.render(2)), 0.0f);
}

TEST(CApi, EveryEntryPointRefusesNullAndForeignHandles) {
    // Zeroed memory the library never handed out. Every entry point must tell it from a real
    // player and refuse it.
    alignas(16) unsigned char foreign[4096] = {};
    kestrune_player* handles[] = {nullptr, reinterpret_cast<kestrune_player*>(foreign)};
    float buffer[2] = {};
    int32_t ms = 0;
    int flag = 0;
    const uint8_t note[] = {0x90, 60, 100};
    for (kestrune_player* h : handles) {
        const kestrune_status want =
            h == nullptr ? KESTRUNE_ERROR_NULL_ARGUMENT : KESTRUNE_ERROR_BAD_HANDLE;
        EXPECT_EQ(kestrune_open_memory(h, note, sizeof note, "x"), want);
        EXPECT_EQ(kestrune_open_file(h, SOURCE.c_str()), want);
        EXPECT_EQ(kestrune_close(h), want);
        EXPECT_EQ(kestrune_play(h), want);
        EXPECT_EQ(kestrune_stop(h, 0), want);
        EXPECT_EQ(kestrune_seek(h, 0), want);
        EXPECT_EQ(kestrune_position(h, &ms), want);
        EXPECT_EQ(kestrune_length(h, &ms), want);
        EXPECT_EQ(kestrune_is_playing(h, &flag), want);
        EXPECT_EQ(kestrune_render(h, buffer, 1), want);
        EXPECT_EQ(kestrune_midi(h, note, sizeof note), want);
        EXPECT_EQ(kestrune_set_gain(h, 1.0f), want);
        EXPECT_EQ(kestrune_set_seed(h, 1), want);
        // Even for these handles, last_error returns a readable, non-empty message.
        EXPECT_STRNE(kestrune_last_error(h), "");
        kestrune_destroy(h);  // ignored
    }
}

TEST(CApi, ArgumentsOutOfRangeAreRefused) {
    // Starts non-null so the loop can see that a failed create writes nullptr.
    kestrune_player* none = reinterpret_cast<kestrune_player*>(1);
    EXPECT_EQ(kestrune_create(44100, nullptr), KESTRUNE_ERROR_NULL_ARGUMENT);
    // Each rate lies on or just outside either end of the range 8000 to 96000, and all are
    // refused.
    for (int32_t rate : {0, -44100, 7999, 96001}) {
        EXPECT_EQ(kestrune_create(rate, &none), KESTRUNE_ERROR_INVALID_ARGUMENT) << rate;
        EXPECT_EQ(none, nullptr);
    }
    Player pl;
    float buffer[2] = {};
    // Null data is refused even with a size that claims bytes.
    EXPECT_EQ(kestrune_open_memory(pl.p, nullptr, 4, "x"), KESTRUNE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(kestrune_open_file(pl.p, nullptr), KESTRUNE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(kestrune_render(pl.p, nullptr, 1), KESTRUNE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(kestrune_render(pl.p, buffer, KESTRUNE_MAX_RENDER_FRAMES + 1),
              KESTRUNE_ERROR_INVALID_ARGUMENT);
    // Zero frames succeeds even before any song is open.
    EXPECT_EQ(kestrune_render(pl.p, buffer, 0), KESTRUNE_OK);
    EXPECT_EQ(kestrune_position(pl.p, nullptr), KESTRUNE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(kestrune_length(pl.p, nullptr), KESTRUNE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(kestrune_is_playing(pl.p, nullptr), KESTRUNE_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(kestrune_midi(pl.p, nullptr, 0), KESTRUNE_ERROR_NULL_ARGUMENT);
    // Gains below zero or above 16 are refused, as are NaN and infinity.
    for (float gain : {-0.5f, 16.5f, NAN, INFINITY})
        EXPECT_EQ(kestrune_set_gain(pl.p, gain), KESTRUNE_ERROR_INVALID_ARGUMENT) << gain;
    // With nothing open, seek reports that first, even though 0 would be in range.
    EXPECT_EQ(kestrune_seek(pl.p, 0), KESTRUNE_ERROR_NOT_OPEN);
    ASSERT_EQ(kestrune_open_file(pl.p, SOURCE.c_str()), KESTRUNE_OK);
    int32_t length = 0;
    ASSERT_EQ(kestrune_length(pl.p, &length), KESTRUNE_OK);
    // One millisecond before the start or past the song's length is refused.
    for (int32_t at : {-1, length + 1})
        EXPECT_EQ(kestrune_seek(pl.p, at), KESTRUNE_ERROR_INVALID_ARGUMENT) << at;
    // Fades below zero or above 60000 ms are refused.
    for (int32_t fade : {-1, 60001})
        EXPECT_EQ(kestrune_stop(pl.p, fade), KESTRUNE_ERROR_INVALID_ARGUMENT) << fade;
    // A status value outside the enum still gets text rather than null.
    EXPECT_STREQ(kestrune_status_text(static_cast<kestrune_status>(99)), "unknown status");
    // The header's numbers and the library's text come from two places; they must agree.
    const std::string header = std::to_string(KESTRUNE_VERSION_MAJOR) + "." +
                               std::to_string(KESTRUNE_VERSION_MINOR) + "." +
                               std::to_string(KESTRUNE_VERSION_PATCH);
    EXPECT_EQ(kestrune_version(), header);
}

}  // namespace
