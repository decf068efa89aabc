// Reads the events of a Standard MIDI File into one list in time order, with no library.
#pragma once

#include <cstdint>
#include <vector>

#include "songsrc/midi_reader.h"

namespace kestrune {

// Keeps readMidiEvents' contract and gives its results. Any structural fault checkMidiBytes would
// name is reported as the error; meta events too short for their type are passed over, as the
// importer's repair leaves them.
MidiFileEvents parseMidiEvents(const std::vector<uint8_t>& bytes);

}  // namespace kestrune
