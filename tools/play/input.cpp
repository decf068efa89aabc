// Loads what `play` is given (song image, song source or MIDI file) as a song image to play.
#include "tools/play/input.h"

#include <toml++/toml.h>

#include <filesystem>

#include "songsrc/audio_sniff.h"
#include "songsrc/file_io.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "songsrc/song_input.h"
#include "songsrc/source_text.h"
#include "tools/kit_programs.h"

namespace kestrune {

namespace {

// Caps every read at 64 MiB (64 << 20 = 67,108,864 bytes), both for the given file and for the
// second read of a song source.
constexpr size_t MAX_SONG_BYTES = 64u << 20;

// The watch list holds only the MIDI file. The title stays empty, so loadSongForPlay names the
// song after the file.
PlayInput imageFromMidi(const std::string& path) {
    CompiledSong compiled = compileMidiWithBank(path);
    PlayInput in;
    in.image = std::move(compiled.image);
    in.warnings = std::move(compiled.warnings);
    in.drumPrograms = std::move(compiled.drumPrograms);
    in.watch.push_back(path);
    return in;
}

// Compiles first, then reads the source again for the title and the MIDI file's name. The image is
// already built by then, so that second read only adds details.
PlayInput imageFromSource(const std::string& path) {
    CompiledSong compiled = compileSongFile(path);
    PlayInput in;
    in.image = std::move(compiled.image);
    in.warnings = std::move(compiled.warnings);
    in.drumPrograms = std::move(compiled.drumPrograms);
    in.watch.push_back(path);
    // Only the title and the MIDI file's name are read here; the compiler has checked the rest.
    // A file edited again since then is caught by the next rebuild.
    try {
        // A SongError from this read or parse is swallowed. The compiled image still plays, with
        // an empty title and only the source path watched.
        const std::vector<uint8_t> bytes = readWholeFile(path, MAX_SONG_BYTES);
        const toml::table root = parseSourceText(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
        if (auto title = root["song"]["title"].value<std::string>()) in.title = *title;
        if (auto midi = root["song"]["midi"].value<std::string>()) {
            // The MIDI name is taken relative to the source's folder: for "songs/a.toml" naming
            // "b.mid", "songs/b.mid" is watched.
            in.watch.push_back((std::filesystem::path(path).parent_path() / *midi).string());
        }
    } catch (const SongError&) {
    }
    return in;
}

}  // namespace

PlayInput loadSongForPlay(const std::string& path, std::span<const uint8_t> embedded) {
    if (path.empty()) {
        // An empty path with no embedded bytes has nothing to play.
        if (embedded.empty()) throw SongError("this build has no embedded song; name a song file");
        PlayInput in;
        in.image.assign(embedded.begin(), embedded.end());
        in.title = "embedded song";
        in.drumPrograms = bankKitPrograms(in.image);
        return in;
    }
    std::vector<uint8_t> bytes = readWholeFile(path, MAX_SONG_BYTES);
    PlayInput in;
    // For MIDI and source files these bytes only pick the kind; the compilers are given the path,
    // not the bytes.
    switch (detectInputKind(bytes)) {
        case InputKind::Midi:
            in = imageFromMidi(path);
            break;
        case InputKind::Source:
            in = imageFromSource(path);
            break;
        case InputKind::SongImage:
            // refuseAudioFile checks the bytes before they are kept as the image.
            refuseAudioFile(bytes, path);
            in.image = std::move(bytes);
            in.drumPrograms = bankKitPrograms(in.image);
            in.watch.push_back(path);
            break;
    }
    // A title still empty falls back to the file name: "/music/tune.mid" gives "tune.mid".
    if (in.title.empty()) in.title = std::filesystem::path(path).filename().string();
    return in;
}

}  // namespace kestrune
