// The audio side of `play`: the song player the sound output renders, and safe hand-overs to a
// new one for seeks, restarts, loops and rebuilt songs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/song_player.h"

namespace kestrune {

class SoundOutput;

inline constexpr uint32_t PLAY_RATE = 44100;
// A start frame that means "where the current player is now".
inline constexpr uint64_t CONTINUE_FRAME = UINT64_MAX;

// One player on one image, started at startFrame of the song.
struct PlaySlot {
    SongPlayback player{1000};                          // milliseconds
    std::shared_ptr<const std::vector<uint8_t>> image;  // the player points into it
    uint64_t startFrame = 0;
    uint64_t lengthFrames = 0;  // where a loop starts again
    uint64_t rendered = 0;      // frames rendered since startFrame
};

struct PlaySnapshot {
    PlayState state = PlayState::Stopped;
    uint64_t startFrame = 0;
    uint64_t position = 0;      // song frame the sequencer has reached
    uint64_t silentFrames = 0;  // frames in a row below -96 dBFS
    int32_t programs[CHANNEL_COUNT] = {};
    int32_t voices[CHANNEL_COUNT + 1] = {};  // per channel, then all
    float channelMeters[CHANNEL_COUNT][2] = {};
    float masterMeter[2] = {};
};

// Every hand-over happens between two render calls: the main thread builds the new player
// and swaps it in with the output's lock held, so a pass never sees a player half set up.
// The render callback itself only swaps in a loop's next start that is already prepared.
class PlaySession {
  public:
    // output may be null when the caller drives render itself (tests).
    PlaySession(uint32_t seed, bool loop, SoundOutput* output);
    // The output must be closed first: its feeder calls render.
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // Plays image from startFrame (or CONTINUE_FRAME) on, in place of what was playing. Throws
    // SongError naming name when the player refuses the image; what played then plays on.
    void start(std::shared_ptr<const std::vector<uint8_t>> image, uint64_t lengthFrames,
               uint64_t startFrame, const std::string& name);
    // Starts the current image again at frame (clamped to the song).
    void seek(int64_t frame);
    // Set before the output starts.
    void setGain(float gain) { gain_ = gain; }
    void setPaused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
    bool paused() const { return paused_.load(std::memory_order_relaxed); }
    uint64_t lengthFrames() const { return lengthFrames_; }
    // Frees a player the loop has left and prepares the loop's next start.
    void tidy();
    PlaySnapshot snapshot();

    // Fills frames x 2 floats; the sound output's render callback.
    void render(float* buffer, int32_t frames);
    static void renderCallback(void* user, float* buffer, int32_t frames);

  private:
    std::unique_ptr<PlaySlot> newSlot() const;
    // Call with the lock held.
    // On failure, reason (given room) says why the player refused the image.
    bool openSlot(PlaySlot& slot, uint64_t startFrame, char* reason, size_t reasonBytes);
    void lock();
    void unlock();

    uint32_t seed_;
    bool loop_;
    SoundOutput* output_;
    std::shared_ptr<const std::vector<uint8_t>> image_;
    uint64_t lengthFrames_ = 0;
    std::atomic<bool> paused_{false};
    // Touched only with the output's lock held (the feeder holds it for each pass).
    PlaySlot* current_ = nullptr;
    PlaySlot* loopNext_ = nullptr;
    PlaySlot* retired_ = nullptr;
    uint64_t silentFrames_ = 0;
    float gain_ = 1.0f;
};

}  // namespace kestrune
