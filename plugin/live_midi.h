// The host's MIDI as a song built from the same events plays it: every channel's controls through
// the import's mapping, and volume starting where General MIDI starts it.
#pragma once

#include <array>
#include <cstdint>

#include "synth/synth_engine.h"
#include "tools/gm_controls.h"

namespace kestrune::plugin {

class LiveMidi {
  public:
    // Forgets every channel's state and sets the engine's channels as a song starts them; for an
    // engine just initialised.
    void reset(SynthEngine& engine);
    // One complete channel message from the host (see toEngineMessage); anything else is dropped.
    void play(const uint8_t* bytes, uint32_t size, SynthEngine& engine);

  private:
    std::array<GmChannel, CHANNEL_COUNT> channels_{};
};

// Turns one host MIDI event into an engine message ending with MESSAGE_END. Only complete channel
// messages pass; anything else (system messages, missing or stray bytes) returns false.
bool toEngineMessage(const uint8_t* bytes, uint32_t size, uint8_t message[4]);

}  // namespace kestrune::plugin
