// Reads the notes, programs, bends, controllers and tempo map of a Standard MIDI File.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "song/song_builder.h"

namespace kestrune {

// Controller streams of the General MIDI scheme (see docs/song-format.md): the bank's patches read
// them through their modulation entries. Every stream's neutral value is the engine's default
// after a program change, so a channel that never sends a controller sounds as intended.
inline constexpr int GM_MOD_WHEEL_STREAM = 1;  // controller 1 or channel pressure, the higher
inline constexpr int GM_REVERB_STREAM = 2;     // reverb send (controller 91)
inline constexpr int GM_PAN_LEFT_STREAM = 3;   // how far controller 10 lies left of the centre
inline constexpr int GM_BEND_UP_STREAM = 4;    // pitch bend up, in 1/32 semitones
inline constexpr int GM_BEND_DOWN_STREAM = 5;  // pitch bend down, in 1/32 semitones
inline constexpr int GM_PAN_RIGHT_STREAM = 6;  // how far it lies right of the centre
inline constexpr int GM_VOLUME_STREAM = 7;     // gain of volume and expression (gm_curves.h)
inline constexpr uint8_t GM_DEFAULT_VOLUME = 100;
inline constexpr uint8_t GM_DEFAULT_REVERB = 40;

struct MidiMapping {
    // Song channel for each MIDI channel, or -1 to leave the channel out.
    std::array<int, 16> channel;
    // Controller stream (1 to 7) for each MIDI controller number, or 0 to leave it out.
    // Ignored when gmControllers is set.
    std::array<int, 128> controller;
    // Volume, expression, pan, modulation wheel, reverb send, channel pressure and pitch bend
    // go to the General MIDI streams above.
    bool gmControllers = false;
    MidiMapping();  // channels map to themselves, controllers 1 to 7 to their own streams
};

struct MidiSong {
    uint32_t ticksPerQuarter = 0;
    std::vector<TempoEvent> timing;
    ChannelEvents channels[SONG_CHANNELS];
    std::array<uint32_t, 16> notesPerMidiChannel{};  // note-ons in the file, before mapping
    std::vector<std::string> warnings;  // what the song format cannot hold and was left out
};

// Throws SongError naming path when the file cannot be read or is not a Standard MIDI File.
MidiSong importMidi(const std::string& path, const MidiMapping& mapping);
// The same for bytes already read; name appears in messages.
MidiSong importMidiBytes(const std::vector<uint8_t>& bytes, const std::string& name,
                         const MidiMapping& mapping);

// Structural check of a Standard MIDI File: header, chunk lengths and every event's length.
// Returns an empty string when the bytes are well formed, else what is wrong.
std::string checkMidiBytes(const std::vector<uint8_t>& bytes);
// The same check; meta events too short for their type (a tempo with one byte) are turned into
// empty text events and counted in repaired.
std::string repairMidiBytes(std::vector<uint8_t>& bytes, int& repaired);

}  // namespace kestrune
