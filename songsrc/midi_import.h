// Reads the notes, programs, bends, controllers and tempo map of a Standard MIDI File.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "songsrc/gm_controls.h"
#include "songsrc/song_builder.h"

namespace kestrune {

struct MidiMapping {
    // Song channel for each MIDI channel, or -1 to leave the channel out.
    std::array<int, 16> channel;
    // Controller stream (1 to 7) for each MIDI controller number, or 0 to leave it out.
    // Ignored when gmControllers is set.
    std::array<int, 128> controller;
    // Volume, expression, pan, modulation wheel, reverb send, channel pressure and pitch bend
    // go to the General MIDI streams (gm_controls.h).
    bool gmControllers = false;
    MidiMapping();  // channels map to themselves, controllers 1 to 7 to their own streams
};

struct MidiSong {
    uint32_t ticksPerQuarter = 0;
    std::vector<TempoEvent> timing;
    ChannelEvents channels[CHANNEL_COUNT];
    std::array<uint32_t, 16> notesPerMidiChannel{};  // note-ons in the file, before mapping
    std::vector<std::string> warnings;  // what the song format cannot hold and was left out
    // With gmControllers: the step the bank's bend entries need (gm_pitch_bend.h).
    int bendStep = BEND_STEP_DEFAULT;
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
// empty text events and counted in repaired, and chunks other than the header and the tracks are
// left out, as the format has readers ignore them.
std::string repairMidiBytes(std::vector<uint8_t>& bytes, int& repaired);

}  // namespace kestrune
