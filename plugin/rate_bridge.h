// Renders the engine at the player's rate and resamples it to the host's, so that a DAW hears the
// player's samples whatever its project rate.
#pragma once

#include <samplerate.h>

#include <cstdint>
#include <vector>

#include "kestrune/engine.h"
#include "plugin/live_midi.h"

namespace kestrune::plugin {

inline constexpr int32_t PLAYER_RATE = 44100;
inline constexpr int32_t MAX_BRIDGED_RATE = 768000;
// How far behind the host's time the engine hears its MIDI, in engine frames: more than the
// resampler reads ahead, so that no event arrives after the engine has passed its time.
inline constexpr int64_t BRIDGE_DELAY_FRAMES = 256;
inline constexpr int BRIDGE_CONVERTER = SRC_SINC_MEDIUM_QUALITY;

// The engine frame at which an event `hostFrame` frames after the last restart is heard.
inline int64_t bridgeEngineFrame(int64_t hostFrame, int32_t hostRate) {
    return hostFrame * PLAYER_RATE / hostRate + BRIDGE_DELAY_FRAMES;
}

class RateBridge {
  public:
    RateBridge() = default;
    ~RateBridge();
    RateBridge(const RateBridge&) = delete;
    RateBridge& operator=(const RateBridge&) = delete;

    // Allocates the resampler and its buffers; false if they cannot be had.
    bool open(int32_t hostRate);
    bool isOpen() const { return state_ != nullptr; }
    // The delay the bridge adds, in host frames.
    uint32_t latency() const;
    // Starts again from the engine's first frame; `offset` is where in the block time begins.
    void restart(uint32_t offset);
    // A MIDI event at a frame offset of the coming block.
    void queue(const uint8_t* bytes, uint32_t size, uint32_t offset);
    // The block: frames at the host's rate, with the events queued for it.
    void run(uint32_t frames, float* left, float* right, Engine& engine, LiveMidi& live,
             Bank& bank);

  private:
    struct Event {
        int64_t frame;  // engine frame
        uint8_t bytes[3];
        uint8_t size;
    };
    void fill(Engine& engine, LiveMidi& live, Bank& bank);

    SRC_STATE* state_ = nullptr;
    int32_t hostRate_ = 0;
    double ratio_ = 1.0;
    int64_t hostFrame_ = 0;    // host frames since the restart, at the block's start
    int64_t engineFrame_ = 0;  // engine frames rendered since the restart
    std::vector<Event> events_;
    size_t eventCount_ = 0, eventNext_ = 0;
    std::vector<float> input_;  // engine frames not yet taken by the resampler, interleaved
    size_t inputStart_ = 0, inputCount_ = 0;
    std::vector<float> output_;  // resampled, interleaved
};

}  // namespace kestrune::plugin
