// The song player: plays a song image through its own engine, each event at its exact sample.
//
// Threading: stop, isOpen, isPlaying and state may be called from any thread while another renders.
// Everything else comes from the thread that renders, or while nothing renders. Only the
// constructor allocates; render neither allocates, locks nor makes a system call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/engine.h"

namespace kestrune {

// Where a song stands: stopped (before play, or by stop), ended (its last event has run; its tail
// may still ring out in render), or playing.
enum class PlayState : int32_t { Stopped = 0, Ended = 1, Playing = 2 };

class SongPlayback {
  public:
    // timeUnitsPerSecond: the unit of play's start time and stop's fade (1000: milliseconds).
    // Allocates the player with its engine (about 3 MiB).
    explicit SongPlayback(int32_t timeUnitsPerSecond = 1000);
    ~SongPlayback();
    SongPlayback(const SongPlayback&) = delete;
    SongPlayback& operator=(const SongPlayback&) = delete;

    // Checks and opens a song image of length bytes (the bytes stay the caller's and must
    // outlive the open). sampleRate in Hz, 1 to MAX_SAMPLE_RATE. On failure the player stays
    // closed and, given room, reason holds a line that says why.
    bool open(const uint8_t* image, std::size_t length, uint32_t sampleRate, char* reason = nullptr,
              std::size_t reasonBytes = 0);
    void close();
    // Starts (or seeks) startTime time units into the song.
    void play(int32_t startTime);
    // Fades out over fadeTime time units, then stops.
    void stop(int32_t fadeTime);
    // frames of interleaved stereo floats (full scale 1.0); add: add to what buffer holds.
    void render(float* buffer, int32_t frames, bool add);

    bool isOpen() const;
    // False once stopped or once the song has ended (its tail may still ring out in render).
    bool isPlaying() const;
    PlayState state() const;
    // The player's engine, for seeds, meters and counts. Seed it before open.
    Engine engine();

  private:
    void* player_;
};

}  // namespace kestrune
