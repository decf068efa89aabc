// Reads the events of a Standard MIDI File into one list in time order: through portSMF
// (midi_reader.cpp), or through the library-free parser where no portSMF can be had (win32/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// A channel message, or a tempo (status 0xFF, data1 0x51) or time-signature (0xFF, 0x58) event.
struct MidiRawEvent {
    uint32_t tick;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t port;    // from the track's port-prefix meta event, 0 without one
    uint32_t tempo;  // microseconds per quarter for a tempo event
    uint8_t sig[3];  // numerator, denominator exponent, 32nd notes per quarter
};

struct MidiFileEvents {
    int division = 0;
    std::vector<MidiRawEvent> events;  // sorted by tick; equal ticks keep the file's order
    int systemExclusive = 0;
    std::string error;  // empty when the file was read
};

// Expects bytes that checkMidiBytes accepted; still reports, never aborts, on anything else.
MidiFileEvents readMidiEvents(const std::vector<uint8_t>& bytes);

}  // namespace kestrune
