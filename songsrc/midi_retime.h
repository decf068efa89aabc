// Puts an imported MIDI file on a tick grid the sequencer times without drift at 44.1 kHz.
#pragma once

#include <cstdint>
#include <string>

#include "songsrc/midi_import.h"

namespace kestrune {

// The sequencer drops the fraction of a sample at every interval between events, which made
// imported files run early by up to 20 ms a minute. On this grid a tick is exactly 10 samples at
// 44.1 kHz (1/4410 s): 2205 ticks per quarter at 120 bpm. Every event moves to the nearest
// tick of its time in the file's own tempo map, so no error builds up; the tempo map becomes
// one tempo, and the time signatures keep their places.
inline constexpr uint32_t RETIMED_TICKS_PER_QUARTER = 2205;
inline constexpr uint32_t RETIMED_MICROS_PER_QUARTER = 500000;

// Throws SongError naming path when the song lasts beyond the sequencer's 32-bit tick count.
void retimeToSampleGrid(MidiSong& song, const std::string& path);

}  // namespace kestrune
