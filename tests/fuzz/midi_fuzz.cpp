// Fuzz target: a MIDI file through the importer and the song compiler; whatever image the compiler
// writes, the reader must accept.
#include <string>

#include "fuzz/fuzz_harness.h"
#include "tools/song_compiler.h"
#include "tools/song_error.h"
#include "tools/song_info.h"

namespace kestrune::fuzz {

namespace {

// A patch for every program and the optional controller mapping, so that few files are refused
// for what the source lacks.
std::string source() {
    std::string text = "[song]\nmidi = \"fuzz.mid\"\ncontrollers = { 74 = 1, 10 = 2 }\n";
    for (int p = 0; p < 128; ++p) text += "[[patch]]\nprogram = " + std::to_string(p) + "\n";
    return text;
}

}  // namespace

int fuzzMidi(const uint8_t* data, size_t size) {
    static const std::string text = source();
    const ScratchFolder folder;
    folder.write("fuzz.mid", data, size);
    CompiledSong song;
    try {
        song = compileSongText(text, folder.path + "/fuzz.toml");
    } catch (const SongError&) {
        return 0;
    }
    try {
        describeSong(song.image.data(), song.image.size(), "compiled");
    } catch (const SongError& e) {
        fail(std::string("the compiler wrote an image the reader refuses: ") + e.what());
    }
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzMidi)
