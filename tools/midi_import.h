// Reads the notes, programs, bends, controllers and tempo map of a Standard MIDI File.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "song/song_builder.h"

namespace kestrune {

struct MidiMapping {
    // Song channel for each MIDI channel, or -1 to leave the channel out.
    std::array<int, 16> channel;
    // Controller stream (1 to 7) for each MIDI controller number, or 0 to leave it out.
    std::array<int, 128> controller;
    MidiMapping();  // channels map to themselves, controllers 1 to 7 to their own streams
};

struct MidiSong {
    uint32_t ticksPerQuarter = 0;
    std::vector<TempoEvent> timing;
    ChannelEvents channels[SONG_CHANNELS];
    std::vector<std::string> warnings;  // what the song format cannot hold and was left out
};

// Throws SongError naming path when the file cannot be read or is not a Standard MIDI File.
MidiSong importMidi(const std::string& path, const MidiMapping& mapping);

// Structural check of a Standard MIDI File: header, chunk lengths and every event's length.
// Returns an empty string when the bytes are well formed, else what is wrong.
std::string checkMidiBytes(const std::vector<uint8_t>& bytes);

}  // namespace kestrune
