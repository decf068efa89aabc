// Walks the chunks and track events of a Standard MIDI File, checking its structure on the way.
#include "songsrc/midi_walk.h"

namespace kestrune {

namespace {

// Reads a big-endian 32-bit value: bytes 00 00 01 E0 give 480.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads a variable-length quantity at pos (at most four bytes) without passing end.
bool readVlq(const std::vector<uint8_t>& b, size_t& pos, size_t end, uint32_t& value) {
    // Each byte adds 7 bits, and a set high bit means another byte follows. For example, 0x81 0x00
    // gives 128. A fourth byte that still has its high bit set fails, so values stay under 2^28.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        const uint8_t byte = b[pos++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Checks one track chunk between pos and end and hands each event to the visitor. It returns the
// first fault, prefixed with the track's index counted from 0.
std::string walkTrack(const std::vector<uint8_t>& b, size_t pos, size_t end, int track,
                      MidiWalkVisitor& visitor) {
    const std::string where = "track " + std::to_string(track) + ": ";
    // A value of 0 means no running status is in force.
    uint8_t running = 0;
    while (pos < end) {
        MidiTrackEvent e{};
        if (!readVlq(b, pos, end, e.delta)) return where + "bad or truncated delta time";
        if (pos >= end) return where + "event missing after a delta time";
        e.at = pos;
        e.status = b[pos];
        if (e.status >= 0x80) {
            ++pos;
        } else if (running == 0) {
            return where + "data byte without a status byte";
        } else {
            // pos stays put, so this byte is read as the first data byte.
            e.status = running;
        }
        if (e.status == 0xFF || e.status == 0xF0 || e.status == 0xF7) {
            // Meta and system-exclusive events end running status.
            running = 0;
            if (e.status == 0xFF) {
                if (pos >= end) return where + "truncated meta event";
                e.metaType = b[pos++];
            }
            // The length must fit in what remains of the track, not just the file.
            if (!readVlq(b, pos, end, e.length) || e.length > end - pos) {
                return where + "meta or system-exclusive event runs past the end of its track";
            }
            e.data = b.data() + pos;
            pos += e.length;
            visitor.event(e);
            continue;
        }
        // Statuses 0xF1 to 0xFE are real-time or common messages, which a track may not hold.
        if (e.status >= 0xF0) return where + "system message that a MIDI file cannot hold";
        running = e.status;
        const int kind = e.status & 0xF0;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the others carry
        // two.
        e.length = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (e.length > end - pos) return where + "truncated channel message";
        for (size_t i = 0; i < e.length; ++i) {
            // Data bytes must be below 0x80.
            if (b[pos + i] >= 0x80)
                return where + "channel message with a data byte of 128 or more";
        }
        e.data = b.data() + pos;
        pos += e.length;
        visitor.event(e);
    }
    return "";
}

}  // namespace

// Types not listed here return 0.
size_t metaMinimum(uint8_t type) {
    switch (type) {
        case 0x00:  // sequence number
        case 0x59:  // key signature
            return 2;
        case 0x20:  // channel prefix
        case 0x21:  // port prefix
            return 1;
        case 0x51:  // tempo
            return 3;
        case 0x54:  // SMPTE offset
            return 5;
        case 0x58:  // time signature
            return 4;
        default:
            return 0;
    }
}

std::string walkMidi(const std::vector<uint8_t>& b, MidiWalkVisitor& visitor) {
    // 14 bytes are the smallest header: the "MThd" tag, a 4-byte length and 6 bytes of format,
    // track count and division.
    if (b.size() < 14 || b[0] != 'M' || b[1] != 'T' || b[2] != 'h' || b[3] != 'd') {
        return "not a Standard MIDI File (no MThd header)";
    }
    const uint32_t headerLength = be32(&b[4]);
    // A longer header is allowed, and its extra bytes are skipped by pos at 8 + headerLength.
    if (headerLength < 6 || headerLength > b.size() - 8) return "MIDI header has a bad length";
    const int format = b[8] << 8 | b[9];
    const int tracks = b[10] << 8 | b[11];
    const int division = b[12] << 8 | b[13];
    if (format > 2) return "unknown MIDI file format " + std::to_string(format);
    if (tracks == 0) return "MIDI file has no tracks";
    // A set high bit selects SMPTE frames instead of ticks per quarter.
    if (division & 0x8000)
        return "MIDI file uses SMPTE time division; ticks per quarter are needed";
    if (division == 0) return "MIDI file has 0 ticks per quarter note";
    visitor.header(format, tracks, division);
    size_t pos = 8 + headerLength;
    int found = 0;
    while (pos < b.size()) {
        if (b.size() - pos < 8) return "truncated chunk header at byte " + std::to_string(pos);
        const uint32_t length = be32(&b[pos + 4]);
        // The length is compared against the remaining bytes, so the sum pos + 8 + length is never
        // formed before it is known to fit.
        if (length > b.size() - pos - 8)
            return "chunk at byte " + std::to_string(pos) + " runs past the end";
        const bool track =
            b[pos] == 'M' && b[pos + 1] == 'T' && b[pos + 2] == 'r' && b[pos + 3] == 'k';
        // The visitor hears every chunk, including those that are not tracks.
        visitor.chunk(pos, length, track);
        if (track) {
            const std::string fault = walkTrack(b, pos + 8, pos + 8 + length, found, visitor);
            if (!fault.empty()) return fault;
            ++found;
        }
        pos += 8 + length;
    }
    // The count of MTrk chunks must match the header.
    if (found != tracks) {
        return "MIDI header announces " + std::to_string(tracks) + " tracks but the file holds " +
               std::to_string(found);
    }
    return "";
}

}  // namespace kestrune
