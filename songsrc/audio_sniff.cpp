// Recognises audio files by their first bytes, so that one given as a song is named for what it is.
#include "songsrc/audio_sniff.h"

#include <cstring>

#include "songsrc/song_error.h"

namespace kestrune {

namespace {

struct Signature {
    const char* kind;
    size_t offset;
    const char* bytes;
};

constexpr Signature SIGNATURES[] = {
    {"WAV", 8, "WAVE"},    {"WAV (RF64)", 0, "RF64"},     {"AIFF", 8, "AIFF"},
    {"AIFF-C", 8, "AIFC"}, {"FLAC", 0, "fLaC"},           {"Ogg", 0, "OggS"},
    {"MP3", 0, "ID3"},     {"Sun/NeXT audio", 0, ".snd"},
};

}  // namespace

const char* audioFileKind(std::span<const uint8_t> bytes) {
    for (const Signature& s : SIGNATURES) {
        const size_t n = std::strlen(s.bytes);
        if (bytes.size() >= s.offset + n && std::memcmp(bytes.data() + s.offset, s.bytes, n) == 0)
            return s.kind;
    }
    // An MPEG audio frame without a tag starts with eleven set bits.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0) return "MP3";
    return nullptr;
}

void refuseAudioFile(std::span<const uint8_t> bytes, const std::string& path) {
    if (const char* kind = audioFileKind(bytes)) {
        failAt(path, 0,
               std::string("this is an audio file (") + kind +
                   "), not a song image, MIDI file or song source; an audio player plays it");
    }
}

}  // namespace kestrune
