// `kestrune-song play`: plays a song live on the sound device, with a display and keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestrune/engine_limits.h"
#include "tools/song_adjust.h"

namespace kestrune {

// No sound device could be opened.
inline constexpr int EXIT_NO_SOUND = 3;

struct PlayOptions {
    std::vector<std::string> songs;  // played in turn; none: the embedded song
    int32_t startMs = 0;
    bool loop = false;
    bool watch = false;  // rebuild and play on when the song's files change
    uint32_t seed = DEFAULT_SEED;
    std::string device;  // an ALSA device name; empty: the system's default
    SongAdjustment adjust;
    float gain = 1.0f;
};

// Plays until the last song ends (not with loop), q or Escape, or a stop signal. Returns the exit
// code; throws SongError for a song that cannot be played.
int playSong(const PlayOptions& options, std::span<const uint8_t> embedded);

}  // namespace kestrune
