// Fuzz target: a MIDI file through the importer and the song compiler, with a manifest and with
// the General MIDI bank; whatever image the compiler writes, the reader must accept. The C
// interface opens the file from memory and plays it.
#include <string>

#include "fuzz/c_api_check.h"
#include "fuzz/compile_check.h"
#include "fuzz/fuzz_harness.h"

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
    const std::string midi = folder.write("fuzz.mid", data, size);
    compileAndRead([&] { return compileSongText(text, folder.path + "/fuzz.toml"); });
    // The same file with no manifest: the General MIDI bank, drum groups and channel moves.
    compileAndRead([&] { return compileMidiWithBank(midi); });
    // And from memory through the C interface, which plays what it opens.
    checkCApi(data, size, "fuzz.mid", 44100);
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzMidi)
