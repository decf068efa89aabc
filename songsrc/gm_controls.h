// One MIDI channel's controls as a song hears them, shared by the MIDI import and live play: the
// sustain pedal, all-notes-off and all-sound-off, and the General MIDI controllers, pitch bend and
// channel pressure on the bank's controller streams.
#pragma once

#include <array>
#include <cstdint>

#include "songsrc/gm_pitch_bend.h"

namespace kestrune {

// Controller streams of the General MIDI scheme (see docs/song-format.md): the bank's patches read
// them through their modulation entries. Every stream's neutral value but pan's is the engine's
// default after a program change, so a channel that never sends a controller sounds as intended
// once it has its start values (GmChannel::start).
inline constexpr int GM_MOD_WHEEL_STREAM = 1;  // controller 1 or channel pressure, the higher
inline constexpr int GM_REVERB_STREAM = 2;     // reverb send (controller 91)
// 127 - controller 10: the patches subtract it from a pan 63 right of their own, since a patch
// value cannot lie below 0 and a kit placed left of the centre would need one.
inline constexpr int GM_PAN_STREAM = 3;
inline constexpr int GM_BEND_UP_STREAM = 4;    // pitch bend up, in steps (gm_pitch_bend.h)
inline constexpr int GM_BEND_DOWN_STREAM = 5;  // pitch bend down, in steps
inline constexpr int GM_CHORUS_STREAM = 6;     // chorus send (controller 93)
inline constexpr int GM_VOLUME_STREAM = 7;     // gain of volume and expression (gm_curves.h)
// The engine starts every channel at volume 127 and the other streams at 0; General MIDI starts
// them at volume 100, a reverb send of 40, pan at the centre and a chorus send of 0.
inline constexpr uint8_t GM_DEFAULT_VOLUME = 100;
inline constexpr uint8_t GM_DEFAULT_REVERB = 40;
inline constexpr uint8_t GM_DEFAULT_CHORUS = 0;

// Where a channel's results go: notes (velocity 0 releases) and controller stream values (1 to 7).
class GmSink {
  public:
    virtual void note(uint8_t key, uint8_t velocity) = 0;
    virtual void stream(int number, uint8_t value) = 0;

  protected:
    ~GmSink() = default;
};

// What one MIDI channel holds at the moment.
struct GmChannel {
    std::array<uint8_t, 128> sounding{};  // note-ons not yet released
    std::array<uint8_t, 128> held{};      // of those, released but held by the pedal
    bool pedal = false;
    uint8_t modWheel = 0, pressure = 0, volume = GM_DEFAULT_VOLUME, expression = 127, pan = 64;
    uint8_t reverb = GM_DEFAULT_REVERB, chorus = GM_DEFAULT_CHORUS;
    PitchBend bend;
    BendStreams bendSent;
    int bendStep = BEND_STEP_DEFAULT;  // the step the patches' bend entries have
    uint32_t clippedBends = 0;         // bends sent beyond what a bend stream holds

    void noteOn(uint8_t key, uint8_t velocity, GmSink& out);
    void noteOff(uint8_t key, GmSink& out);
    // The pedal, all-notes-off, all-sound-off and reset-controllers; with gm also the modulation
    // wheel, volume, expression, pan, reverb and chorus sends and the bend range (RPN 0). Returns
    // false for a controller left to the caller.
    bool controller(uint8_t number, uint8_t value, bool gm, GmSink& out);
    // General MIDI only: a pitch bend message's two data bytes, and channel pressure.
    void pitchBend(uint8_t lsb, uint8_t msb, GmSink& out);
    void channelPressure(uint8_t value, GmSink& out);
    // The patches' bend entries now have `step`: the bend streams follow, so that a held bend
    // keeps its pitch (to the nearer of the new steps).
    void setBendStep(int step, GmSink& out);
    // A program change zeroes controller streams 1 to 6 in the engine; sends again what differs.
    void programChanged(GmSink& out) const;
    // Everything the channel holds, to an engine channel whose streams stand as the engine
    // starts them.
    void start(GmSink& out) const;
    void pedalUp(GmSink& out);
    void allNotesOff(GmSink& out);

  private:
    void sendBend(GmSink& out);
};

}  // namespace kestrune
