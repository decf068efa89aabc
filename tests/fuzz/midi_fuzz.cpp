// Fuzz target: a MIDI file through the importer and the song compiler, with a manifest and with
// the General MIDI bank; whatever image the compiler writes, the reader must accept. The C
// interface opens the file from memory and plays it. Both MIDI readers must read the file alike:
// portSMF's, which the Linux build uses, and the library-free parser that Windows uses.
#include <string>
#include <vector>

#include "fuzz/c_api_check.h"
#include "fuzz/compile_check.h"
#include "fuzz/fuzz_harness.h"
#include "support/midi_readers.h"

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
    // Parsing the manifest took a fifth of each input's time; the file is all that changes.
    static const PreparedSong manifest = PreparedSong::fromText(source(), "fuzz.toml");
    static const PreparedSong bank = PreparedSong::withBank("fuzz.mid");
    const std::vector<uint8_t> midi(data, data + size);
    const std::string difference = test::midiReadersDiffer(midi);
    if (!difference.empty()) fail("the MIDI readers differ: " + difference);
    compileAndRead([&] { return manifest.compile(midi); });
    // The same file with no manifest: the General MIDI bank, drum groups and channel moves.
    compileAndRead([&] { return bank.compile(midi); });
    // And from memory through the C interface, which plays what it opens.
    checkCApi(data, size, "fuzz.mid", 44100);
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzMidi)
