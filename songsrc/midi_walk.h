// Walks the chunks and track events of a Standard MIDI File, checking its structure on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// One track event as the file holds it, running status resolved.
struct MidiTrackEvent {
    uint32_t delta;
    uint8_t status;       // channel status, 0xF0 or 0xF7 (system exclusive) or 0xFF (meta)
    uint8_t metaType;     // for status 0xFF
    const uint8_t* data;  // a channel message's data bytes, else the event's payload
    uint32_t length;      // bytes at data
    size_t at;  // offset of the status byte, or of the first data byte under running status
};

class MidiWalkVisitor {
  public:
    virtual void header(int format, int tracks, int division) = 0;
    // A chunk after the header, at the offset of its tag; a track's events follow.
    virtual void chunk(size_t at, uint32_t length, bool track) = 0;
    virtual void event(const MidiTrackEvent& event) = 0;

  protected:
    ~MidiWalkVisitor() = default;
};

// Walks the header, every chunk and every event of every track chunk, in file order. Returns an
// empty string when the whole file is well formed, else what is wrong; the visitor has then seen
// whatever came before the fault.
std::string walkMidi(const std::vector<uint8_t>& bytes, MidiWalkVisitor& visitor);

// The data bytes a meta event of this type needs to mean anything (a tempo needs three), 0 for the
// types read by their length alone.
size_t metaMinimum(uint8_t type);

}  // namespace kestrune
