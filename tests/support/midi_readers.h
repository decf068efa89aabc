// Both MIDI readers of the Linux build over the same bytes: portSMF's (readMidiEvents) and the
// library-free parser, which stands in for it where portSMF cannot be had.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "songsrc/midi_import.h"
#include "songsrc/midi_parser.h"
#include "songsrc/midi_reader.h"

namespace kestrune::test {

inline std::string describe(const MidiRawEvent& e) {
    return "tick " + std::to_string(e.tick) + " status " + std::to_string(e.status) + " data " +
           std::to_string(e.data1) + "," + std::to_string(e.data2) + " port " +
           std::to_string(e.port) + " tempo " + std::to_string(e.tempo) + " signature " +
           std::to_string(e.sig[0]) + "/" + std::to_string(e.sig[1]) + "/" +
           std::to_string(e.sig[2]);
}

inline bool same(const MidiRawEvent& a, const MidiRawEvent& b) {
    return a.tick == b.tick && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 &&
           a.port == b.port && a.tempo == b.tempo && a.sig[0] == b.sig[0] && a.sig[1] == b.sig[1] &&
           a.sig[2] == b.sig[2];
}

// Empty when the readers agree, else the first difference. portSMF is given only what the
// importer gives it, the repaired bytes of a file the check accepts (it reads unchecked bytes out
// of bounds); the parser is given the bytes as they are, and must refuse what the check refuses.
inline std::string midiReadersDiffer(const std::vector<uint8_t>& bytes) {
    const MidiFileEvents own = parseMidiEvents(bytes);
    std::vector<uint8_t> repaired = bytes;
    int shortMetas = 0;
    const std::string fault = repairMidiBytes(repaired, shortMetas);
    if (!fault.empty()) {
        return own.error.empty() ? "the parser read a file the check refuses (" + fault + ")" : "";
    }
    const MidiFileEvents lib = readMidiEvents(repaired);
    if (!lib.error.empty() || !own.error.empty()) {
        if (lib.error.empty()) return "only the parser refuses the file: " + own.error;
        if (own.error.empty()) return "only portSMF refuses the file: " + lib.error;
        return "";
    }
    if (own.division != lib.division) {
        return "division " + std::to_string(own.division) + " against portSMF's " +
               std::to_string(lib.division);
    }
    if (own.systemExclusive != lib.systemExclusive) {
        return std::to_string(own.systemExclusive) + " system-exclusive events against portSMF's " +
               std::to_string(lib.systemExclusive);
    }
    const size_t n = std::min(own.events.size(), lib.events.size());
    for (size_t i = 0; i < n; ++i) {
        if (!same(own.events[i], lib.events[i])) {
            return "event " + std::to_string(i) + ": " + describe(own.events[i]) +
                   " against portSMF's " + describe(lib.events[i]);
        }
    }
    if (own.events.size() != lib.events.size()) {
        return std::to_string(own.events.size()) + " events against portSMF's " +
               std::to_string(lib.events.size());
    }
    return "";
}

}  // namespace kestrune::test
