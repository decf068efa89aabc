// Damaged song images and MIDI files: the tool refuses or plays them, and never crashes.
#include <gtest/gtest.h>

#include <random>

#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "tool_fixture.h"
#include "tools/info/info.h"
#include "tools/render/render.h"

namespace kestrune {
namespace {

using test::ScratchDir;

std::vector<uint8_t> noteMidi() {
    // Program 1 selects the Pulse patch, whose modulation reads controller 7, set to 100 here. The
    // events cover tempo, a controller, notes on two MIDI channels and a pitch bend, so damage can
    // hit each kind.
    return test::midiFile({{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
                           {0, {0xC0, 1}},
                           {0, {0xB0, 7, 100}},
                           {2, {0x90, 60, 100}},
                           {2, {0x90, 64, 100}},
                           {30, {0xE0, 0x10, 0x40}},
                           {48, {0x80, 60, 0}},
                           {48, {0x80, 64, 0}},
                           {60, {0x91, 40, 90}},
                           {90, {0x81, 40, 0}}});
}

// The source names m.mid, so each test writes that file next to s.toml before compiling.
constexpr const char* SOURCE = R"(
[song]
midi = "m.mid"
speech = ["!hEH_lOW ", "!bAY_ "]
[[patch]]
program = 0
[[patch]]
program = 1
osc1.mode = "Pulse"
mod = [ { source = "controller7", amount = 90, destination = "volume" } ]
)";

// Flips, overwrites, cuts or lengthens a few bytes.
std::vector<uint8_t> damage(std::vector<uint8_t> bytes, std::mt19937& rng) {
    // One to four edits per copy.
    const int edits = 1 + static_cast<int>(rng() % 4);
    // A truncation can empty the bytes, and the loop condition then stops before rng() % 0.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 4) {
            case 0:
                bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                bytes[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                // at is below the size, so this always shortens the data, possibly to nothing.
                bytes.resize(at);
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
                break;
        }
    }
    return bytes;
}

TEST(Robustness, DamagedImagesAreRefusedOrPlayed) {
    ScratchDir dir;
    dir.write("m.mid", noteMidi());
    const std::vector<uint8_t> image = compileSongFile(dir.write("s.toml", SOURCE)).image;
    // The fixed seed gives the same 400 damaged inputs on every run.
    std::mt19937 rng(12345);
    RenderOptions o;
    // A twentieth of a second keeps 400 renders short while still running the player.
    o.seconds = 0.05;
    int refused = 0, played = 0;
    for (int i = 0; i < 400; ++i) {
        const std::vector<uint8_t> bad = damage(image, rng);
        try {
            // The reader runs first, so an image it refuses never reaches the player. Any
            // exception other than SongError fails the test.
            formatInfoText(describeSong(bad.data(), bad.size(), "damaged"));
            renderSong(bad.data(), bad.size(), "damaged", o, [](const float*, size_t) {});
            ++played;
        } catch (const SongError&) {
            ++refused;
        }
    }
    // Both outcomes occur, so the loop exercised the reader and the player alike.
    EXPECT_GT(refused, 0);
    EXPECT_GT(played, 0);
}

TEST(Robustness, DamagedMidiFilesAreRefusedOrCompiled) {
    ScratchDir dir;
    const std::string source = dir.write("s.toml", SOURCE);
    const std::vector<uint8_t> midi = noteMidi();
    std::mt19937 rng(777);
    int refused = 0, compiled = 0;
    for (int i = 0; i < 400; ++i) {
        // m.mid is overwritten each round, and compileSongFile reads it again each time.
        dir.write("m.mid", damage(midi, rng));
        try {
            const CompiledSong song = compileSongFile(source);
            // A compiled image must also pass describeSong, so the compiler's output is read back.
            describeSong(song.image.data(), song.image.size(), "compiled");
            ++compiled;
        } catch (const SongError&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(compiled, 0);
}

}  // namespace
}  // namespace kestrune
