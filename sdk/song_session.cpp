// The one place where the C interface reaches into the song player and the song compiler.
#include "sdk/song_session.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>

#include "kestrune/song_player.h"
#include "songsrc/audio_sniff.h"
#include "songsrc/file_io.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "songsrc/song_info.h"
#include "songsrc/song_input.h"

namespace kestrune::sdk {

// Holds one player together with the rate it renders at, the image it plays from and a MIDI
// staging buffer. The buffer has one byte beyond MAX_MIDI_BYTES, so a full 4095-byte run still
// leaves index 4095 for the MESSAGE_END byte.
struct SongSession {
    SongPlayback player{1000};
    uint32_t sampleRate = 0;
    std::vector<uint8_t> image;
    uint8_t midi[MAX_MIDI_BYTES + 1] = {};
};

namespace {

// 64 << 20 is 67,108,864 bytes. This is the 64 MiB cap named in imageFromBytes's refusal and
// handed to readWholeFile for files.
constexpr size_t MAX_INPUT_BYTES = 64u << 20;

// Every refusal reads "name: what". Being noreturn lets imageFromBytes end after its switch
// without a return value.
[[noreturn]] void refuse(const std::string& name, const std::string& what) {
    throw std::runtime_error(name + ": " + what);
}

// What the sequencer's 32-bit counts cannot time at this rate would play out of time: refused.
void checkTiming(const SongInfo& info, uint32_t rate, const std::string& name) {
    if (info.tickOverflow) refuse(name, "events lie beyond the sequencer's 32-bit tick count");
    // At 48000 Hz perHundredth is 480. A tempo of 500000 gives 240,000,000, which fits 32 bits,
    // while any tempo above 8,947,848 at that rate exceeds UINT32_MAX and is refused.
    const uint64_t perHundredth = rate / 100;
    // The product is taken in 128 bits so the multiply cannot wrap before the divide.
    const unsigned __int128 samples = static_cast<unsigned __int128>(info.longestInterval) *
                                      perHundredth / (10000ull * info.ticksPerQuarter);
    if (samples > UINT32_MAX) refuse(name, "two events lie too far apart to be timed");
    for (const TempoEvent& t : info.timing) {
        if (perHundredth * t.microsPerQuarter > UINT32_MAX)
            refuse(name, "a tempo is too slow for " + std::to_string(rate) + " Hz");
    }
}

}  // namespace

SongSession* newSession(uint32_t sampleRate, uint32_t seed) {
    // The player starts from a zeroed workspace, as the song tool's render does.
    auto session = std::make_unique<SongSession>();
    session->sampleRate = sampleRate;
    session->player.engine().fixSeed(seed);
    return session.release();
}

void deleteSession(SongSession* session) {
    delete session;
}

void reseedSession(SongSession& session, uint32_t seed) {
    session.player.engine().fixSeed(seed);
}

std::vector<uint8_t> imageFromBytes(const uint8_t* bytes, size_t size, const std::string& name,
                                    FileReferences references) {
    // The size cap is checked before any bytes are copied or compiled.
    if (size > MAX_INPUT_BYTES) refuse(name, "larger than 64 MiB");
    const std::span<const uint8_t> input(bytes, size);
    switch (detectInputKind(input)) {
        case InputKind::SongImage:
            return std::vector<uint8_t>(bytes, bytes + size);
        case InputKind::Midi:
            return compileMidiBytesWithBank(std::vector<uint8_t>(bytes, bytes + size), name).image;
        case InputKind::Source:
            return compileSongText(std::string_view(reinterpret_cast<const char*>(bytes), size),
                                   name, references)
                .image;
    }
    // Reached only for a kind outside the three cases above.
    refuse(name, "unknown kind of input");
}

std::vector<uint8_t> imageFromFile(const std::string& path) {
    std::error_code ec;
    // The error_code overload keeps a filesystem failure from throwing, so a missing or unreadable
    // path becomes FileError here.
    if (!std::filesystem::is_regular_file(path, ec))
        throw FileError(path + ": no such file (or not a regular file)");
    if (!std::ifstream(path, std::ios::binary)) throw FileError(path + ": cannot be read");
    // The program names the file, but whoever wrote the source chose what it refers to.
    const std::vector<uint8_t> bytes = readWholeFile(path, MAX_INPUT_BYTES);
    if (detectInputKind(bytes) == InputKind::SongImage) refuseAudioFile(bytes, path);
    return imageFromBytes(bytes.data(), bytes.size(), path, FileReferences::InsideFolder);
}

int32_t openSong(SongSession& session, std::vector<uint8_t> image, const std::string& name) {
    // Closing first drops the player's pointers into the old image before anything here can throw,
    // so a refused song leaves the session closed rather than half-open.
    closeSong(session);
    const uint32_t rate = session.sampleRate;
    const SongInfo info = describeSong(image.data(), image.size(), name);
    // Timing is checked before the player sees the image, so an image the sequencer cannot time
    // never reaches open.
    checkTiming(info, rate, name);
    char reason[512] = "";
    if (!session.player.open(image.data(), image.size(), rate, reason, sizeof reason)) {
        refuse(name, std::string("not a playable song image: ") + reason);
    }
    // The player keeps pointers into the image: it stays here until the next open or close.
    session.image = std::move(image);
    const double ms = info.lengthSeconds * 1000.0;
    // Example: a 3,000,000-second song is 3e9 ms, above INT32_MAX, so 2147483647 is returned in
    // place of an overflowed cast.
    return ms >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(ms);
}

void closeSong(SongSession& session) {
    session.player.close();
    session.image.clear();
}

void playSong(SongSession& session, int32_t startMs) {
    session.player.play(startMs);
}

void stopSong(SongSession& session, int32_t fadeMs) {
    session.player.stop(fadeMs);
}

bool songPlaying(const SongSession& session) {
    return session.player.isPlaying();
}

void renderSong(SongSession& session, float* out, int32_t frames) {
    session.player.render(out, frames, false);
}

void sendMidi(SongSession& session, const uint8_t* bytes, size_t size) {
    // The caller keeps size at most MAX_MIDI_BYTES, so the copy and the terminator at midi[size]
    // stay inside the 4096-byte buffer. The engine is given no length, only the terminated buffer.
    std::memcpy(session.midi, bytes, size);
    session.midi[size] = MESSAGE_END;
    session.player.engine().sendMidi(session.midi);
}

}  // namespace kestrune::sdk
