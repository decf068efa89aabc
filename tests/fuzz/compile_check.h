// The fuzz harnesses' check of a compile: a refusal is fair, but whatever image the compiler
// writes, the reader must accept.
#pragma once

#include <string>

#include "fuzz/fuzz_harness.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "songsrc/song_info.h"

namespace kestrune::fuzz {

template <typename Compile>
void compileAndRead(Compile compile) {
    CompiledSong song;
    try {
        song = compile();
    } catch (const SongError&) {
        return;
    }
    try {
        describeSong(song.image.data(), song.image.size(), "compiled");
    } catch (const SongError& e) {
        fail(std::string("the compiler wrote an image the reader refuses: ") + e.what());
    }
}

}  // namespace kestrune::fuzz
