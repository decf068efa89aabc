// Fuzz target: a song source (TOML) through the compiler, next to small MIDI files under the names
// the project's sources use; whatever image the compiler writes, the reader must accept.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/compile_check.h"
#include "fuzz/fuzz_harness.h"

namespace kestrune::fuzz {

namespace {

// Format 0, 96 ticks per quarter: a tempo, program changes, a controller, a bend and notes on
// MIDI channels 0 and 15.
const uint8_t SMALL_MIDI[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,  0,  0,    0,    1,
                              0,    96,   'M',  'T',  'r',  'k',  0,    0,  0,  38,   0,    0xFF,
                              0x51, 3,    0x07, 0xA1, 0x20, 0,    0xC0, 0,  0,  0xB0, 7,    100,
                              0,    0x90, 60,   100,  0,    0x9F, 64,   90, 24, 0xE0, 0,    0x50,
                              24,   0x80, 60,   0,    0,    0x8F, 64,   0,  0,  0xFF, 0x2F, 0};

}  // namespace

int fuzzSource(const uint8_t* data, size_t size) {
    // The compiler only reads the folder, so one made at the first input serves them all.
    static const ScratchFolder folder;
    [[maybe_unused]] static const bool written = [] {
        for (const char* name : {"song.mid", "velmora.mid", "speech_demo.mid"})
            folder.write(name, SMALL_MIDI, sizeof SMALL_MIDI);
        return true;
    }();
    static const std::string path = folder.path + "/song.toml";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    compileAndRead([&] { return compileSongText(text, path); });
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzSource)
