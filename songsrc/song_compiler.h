// Compiles a song source (a TOML manifest that names a MIDI file, or a MIDI file alone with the
// built-in General MIDI bank) into a song image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "songsrc/file_reference.h"
#include "songsrc/gm_arrange.h"

namespace kestrune {

// The most microseconds per quarter note whose tempo factor still fits 32 bits at 44100 Hz.
inline constexpr uint32_t MAX_MICROS_PER_QUARTER = 9739154;

struct CompiledSong {
    std::vector<uint8_t> image;
    std::vector<std::string> warnings;
    // The programs the General MIDI drum kits were placed on, with their drum group's name.
    std::vector<std::pair<int, std::string>> drumPrograms;
    // The programs with a patch of their own, ascending. The PatchMap cannot tell them apart: every
    // other program below the highest gets a copy of the lowest one's patch there.
    std::vector<int> ownPatches;
};

// Reads the manifest at path and the MIDI file it names (relative to the manifest's folder); a
// manifest without midi compiles to an image with no notes. The user named path, so the MIDI file
// may lie anywhere.
// Throws SongError with "file:line: what" for bad input.
CompiledSong compileSongFile(const std::string& path);
// The same for manifest text; path names it in messages and anchors relative paths, and
// references decides where they may lead (by default, only inside path's folder).
CompiledSong compileSongText(std::string_view text, const std::string& path,
                             FileReferences references = FileReferences::InsideFolder);
// A bank's source held in memory with no file behind it (an instrument's saved state): as long as
// a source file may be, and naming no MIDI file.
CompiledSong compileBankText(std::string_view text, const std::string& name);

// A MIDI file with no manifest: every program from the built-in General MIDI bank, drums on
// MIDI channel 10 split into kit groups, volume, expression, pan and modulation wheel kept.
CompiledSong compileMidiWithBank(const std::string& midiPath);
// The same for a MIDI file already read; name appears in messages.
CompiledSong compileMidiBytesWithBank(const std::vector<uint8_t>& bytes, const std::string& name);

struct SongSetup;

// A manifest, or the built-in bank, compiled once for many MIDI files held in memory: each compile
// gives the image that compileSongText or compileMidiBytesWithBank would give for those bytes,
// without reading and checking the manifest again.
class PreparedSong {
  public:
    // The manifest's text, whose midi names the file that the bytes given to compile stand for.
    // Throws SongError as compileSongText does, and for a manifest that names no MIDI file.
    static PreparedSong fromText(std::string_view text, const std::string& path);
    // The General MIDI bank alone; name appears in messages.
    static PreparedSong withBank(const std::string& name);

    CompiledSong compile(const std::vector<uint8_t>& midiBytes) const;

  private:
    explicit PreparedSong(std::shared_ptr<const SongSetup> setup);
    std::shared_ptr<const SongSetup> setup_;
};

// The built-in bank's drum kits as patch bytes, by drum group.
std::array<std::vector<uint8_t>, DRUM_GROUPS> gmDrumKits();

}  // namespace kestrune
