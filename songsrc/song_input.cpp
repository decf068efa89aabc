// Tells song images, MIDI files and song sources apart by their first bytes, and turns any of
// them into a song image.
#include "songsrc/song_input.h"

#include <algorithm>

#include "songsrc/audio_sniff.h"
#include "songsrc/file_io.h"
#include "songsrc/song_error.h"

namespace kestrune {

namespace {

constexpr size_t MAX_INPUT_BYTES = 64u << 20;
constexpr size_t SNIFF_BYTES = 512;

}  // namespace

InputKind detectInputKind(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' &&
        bytes[3] == 'd')
        return InputKind::Midi;
    // Every image starts with its ticks per quarter as four little-endian bytes, so a zero or
    // control byte turns up at once; a manifest is text throughout.
    if (bytes.empty()) return InputKind::SongImage;
    const auto head = bytes.first(std::min(bytes.size(), SNIFF_BYTES));
    const bool text = std::all_of(head.begin(), head.end(), [](uint8_t b) {
        return b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r';
    });
    return text ? InputKind::Source : InputKind::SongImage;
}

InputKind detectFileKind(const std::string& path) {
    const std::vector<uint8_t> bytes = readWholeFile(path, MAX_INPUT_BYTES);
    const InputKind kind = detectInputKind(bytes);
    if (kind == InputKind::SongImage) refuseAudioFile(bytes, path);
    return kind;
}

CompiledSong compileSource(const std::string& path, InputKind kind) {
    return kind == InputKind::Midi ? compileMidiWithBank(path) : compileSongFile(path);
}

std::vector<uint8_t> loadSongImage(const std::string& path, std::vector<std::string>& warnings,
                                   std::vector<std::pair<int, std::string>>* drumPrograms) {
    std::vector<uint8_t> bytes = readWholeFile(path, MAX_INPUT_BYTES);
    const InputKind kind = detectInputKind(bytes);
    if (kind == InputKind::SongImage) {
        refuseAudioFile(bytes, path);
        return bytes;
    }
    CompiledSong song = compileSource(path, kind);
    warnings.insert(warnings.end(), song.warnings.begin(), song.warnings.end());
    if (drumPrograms != nullptr) *drumPrograms = std::move(song.drumPrograms);
    return std::move(song.image);
}

}  // namespace kestrune
