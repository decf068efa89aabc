// The host's MIDI as a song built from the same events plays it: every channel's controls through
// the import's mapping; with a bank built on the General MIDI one, also volume starting where
// General MIDI starts it and the drum channel split by drum group onto channels the host's MIDI
// leaves free, each playing its kit.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "kestrune/engine.h"
#include "plugin/bank.h"
#include "songsrc/gm_arrange.h"
#include "songsrc/gm_controls.h"

namespace kestrune::plugin {

class LiveMidi {
  public:
    LiveMidi() = default;
    // `edits` is bumped around the bank edits live play makes (odd while one is under way), so
    // that a snapshot of the bank never holds half of one.
    explicit LiveMidi(std::atomic<uint32_t>* edits) : edits_(edits) {}
    // Forgets every channel's state and sets the engine's channels as a song starts them; for an
    // engine just initialised on `bank`, whose programs lent to kits are taken back.
    void reset(Engine& engine, Bank& bank);
    // One complete channel message from the host (see toEngineMessage); anything else is dropped.
    void play(const uint8_t* bytes, uint32_t size, Engine& engine, Bank& bank);

  private:
    friend class DrumSink;
    // The channel a drum group plays on, placed when it is first heard.
    int drumChannel(int group, Engine& engine, Bank& bank);
    // The host takes channel c: drum groups there move on at their next note.
    void claim(int c, Engine& engine);
    // The host chose `program`: a kit that borrowed it borrows another.
    void claimProgram(int program, Engine& engine, Bank& bank);
    int lendProgram(int group, Bank& bank);
    // Bends reach as far as the widest range RPN 0 has set on any channel: the bank's bend
    // entries take the finest step that holds it, and every channel's bend streams follow.
    void followBendRange(Engine& engine, Bank& bank);

    std::array<GmChannel, CHANNEL_COUNT> channels_{};
    std::array<bool, CHANNEL_COUNT> hostChannel_{};  // channels the host's MIDI has used
    std::array<bool, 128> hostProgram_{};            // programs the host has chosen
    DrumChannels drums_{};                           // each group's channel, or -1
    std::array<int, DRUM_GROUPS> kitProgram_{};      // each placed group's program, or -1
    bool gm_ = true;                                 // the bank takes MIDI the General MIDI way
    std::atomic<uint32_t>* edits_ = nullptr;
};

// Turns one host MIDI event into an engine message ending with MESSAGE_END. Only complete channel
// messages pass; anything else (system messages, missing or stray bytes) returns false.
bool toEngineMessage(const uint8_t* bytes, uint32_t size, uint8_t message[4]);

}  // namespace kestrune::plugin
