// Reads a Standard MIDI File through libsmf after checking its structure, and maps it onto song
// streams.
#include "tools/midi_import.h"

#include <glib.h>
#include <smf.h>

#include <map>
#include <memory>

#include "tools/file_io.h"
#include "tools/song_error.h"

namespace kestrune {

namespace {

constexpr size_t MAX_MIDI_BYTES = 64u << 20;

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads a variable-length quantity at pos (at most four bytes) without passing end.
bool readVlq(const std::vector<uint8_t>& b, size_t& pos, size_t end, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        const uint8_t byte = b[pos++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

std::string checkTrack(const std::vector<uint8_t>& b, size_t pos, size_t end, int track) {
    const std::string where = "track " + std::to_string(track) + ": ";
    uint8_t running = 0;
    while (pos < end) {
        uint32_t delta = 0;
        if (!readVlq(b, pos, end, delta)) return where + "bad or truncated delta time";
        if (pos >= end) return where + "event missing after a delta time";
        uint8_t status = b[pos];
        if (status >= 0x80) {
            ++pos;
        } else if (running == 0) {
            return where + "data byte without a status byte";
        } else {
            status = running;
        }
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            running = 0;
            if (status == 0xFF) {
                if (pos >= end) return where + "truncated meta event";
                ++pos;
            }
            uint32_t length = 0;
            if (!readVlq(b, pos, end, length) || length > end - pos) {
                return where + "meta or system-exclusive event runs past the end of its track";
            }
            pos += length;
            continue;
        }
        if (status >= 0xF0) return where + "system message that a MIDI file cannot hold";
        running = status;
        const int kind = status & 0xF0;
        const size_t data = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (data > end - pos) return where + "truncated channel message";
        for (size_t i = 0; i < data; ++i) {
            if (b[pos + i] >= 0x80)
                return where + "channel message with a data byte of 128 or more";
        }
        pos += data;
    }
    return "";
}

// libsmf reports through the GLib log; the messages of one load are kept for the error text.
std::string* capturedLog = nullptr;

void captureLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (capturedLog != nullptr && capturedLog->empty() && message != nullptr)
        *capturedLog = message;
}

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

struct TimingBuilder {
    std::vector<TempoEvent>& entries;
    TempoEvent current{0, 500000, 4, 4, 8};

    void apply(uint32_t tick) {
        current.tick = tick;
        if (!entries.empty() && entries.back().tick == tick) {
            entries.back() = current;
        } else {
            entries.push_back(current);
        }
    }
};

}  // namespace

MidiMapping::MidiMapping() {
    for (int c = 0; c < 16; ++c) channel[c] = c;
    controller.fill(0);
    for (int c = 1; c <= 7; ++c) controller[c] = c;
}

std::string checkMidiBytes(const std::vector<uint8_t>& b) {
    if (b.size() < 14 || b[0] != 'M' || b[1] != 'T' || b[2] != 'h' || b[3] != 'd') {
        return "not a Standard MIDI File (no MThd header)";
    }
    const uint32_t headerLength = be32(&b[4]);
    if (headerLength < 6 || headerLength > b.size() - 8) return "MIDI header has a bad length";
    const int format = b[8] << 8 | b[9];
    const int tracks = b[10] << 8 | b[11];
    const int division = b[12] << 8 | b[13];
    if (format > 2) return "unknown MIDI file format " + std::to_string(format);
    if (tracks == 0) return "MIDI file has no tracks";
    if (division & 0x8000)
        return "MIDI file uses SMPTE time division; ticks per quarter are needed";
    if (division == 0) return "MIDI file has 0 ticks per quarter note";
    size_t pos = 8 + headerLength;
    int found = 0;
    while (pos < b.size()) {
        if (b.size() - pos < 8) return "truncated chunk header at byte " + std::to_string(pos);
        const uint32_t length = be32(&b[pos + 4]);
        if (length > b.size() - pos - 8)
            return "chunk at byte " + std::to_string(pos) + " runs past the end";
        if (b[pos] == 'M' && b[pos + 1] == 'T' && b[pos + 2] == 'r' && b[pos + 3] == 'k') {
            const std::string fault = checkTrack(b, pos + 8, pos + 8 + length, found);
            if (!fault.empty()) return fault;
            ++found;
        }
        pos += 8 + length;
    }
    if (found != tracks) {
        return "MIDI header announces " + std::to_string(tracks) + " tracks but the file holds " +
               std::to_string(found);
    }
    return "";
}

MidiSong importMidi(const std::string& path, const MidiMapping& mapping) {
    const std::vector<uint8_t> bytes = readWholeFile(path, MAX_MIDI_BYTES);
    const std::string fault = checkMidiBytes(bytes);
    if (!fault.empty()) failAt(path, 0, fault);

    std::string log;
    capturedLog = &log;
    const GLogFunc previous = g_log_set_default_handler(captureLog, nullptr);
    std::unique_ptr<smf_t, SmfDeleter> smf(
        smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
    g_log_set_default_handler(previous, nullptr);
    capturedLog = nullptr;
    if (!smf) failAt(path, 0, "not a readable MIDI file" + (log.empty() ? "" : ": " + log));

    MidiSong song;
    song.ticksPerQuarter = static_cast<uint32_t>(smf->ppqn);
    TimingBuilder timing{song.timing};
    std::map<std::string, int> dropped;
    smf_rewind(smf.get());
    while (smf_event_t* e = smf_get_next_event(smf.get())) {
        const uint8_t* m = e->midi_buffer;
        const int length = e->midi_buffer_length;
        const uint32_t tick = static_cast<uint32_t>(e->time_pulses);
        if (length < 1) continue;
        if (m[0] == 0xFF) {
            if (length >= 6 && m[1] == 0x51) {
                timing.current.microsPerQuarter =
                    static_cast<uint32_t>(m[3]) << 16 | m[4] << 8 | m[5];
                timing.apply(tick);
            } else if (length >= 7 && m[1] == 0x58) {
                timing.current.numerator = m[3];
                if (m[4] > 7) {
                    ++dropped["time signature denominator above 128 (kept the previous one)"];
                } else {
                    timing.current.denominator = static_cast<uint8_t>(1 << m[4]);
                }
                timing.current.third = m[6];  // 32nd notes per quarter
                timing.apply(tick);
            }
            continue;
        }
        if (m[0] < 0x80 || m[0] >= 0xF0) {
            if (m[0] == 0xF0 || m[0] == 0xF7) ++dropped["system-exclusive messages"];
            continue;
        }
        const int kind = m[0] & 0xF0;
        const int channel = mapping.channel[m[0] & 0x0F];
        if (channel < 0) {
            ++dropped["events on unmapped MIDI channels"];
            continue;
        }
        ChannelEvents& out = song.channels[channel];
        const uint8_t d1 = length > 1 ? m[1] : 0;
        const uint8_t d2 = length > 2 ? m[2] : 0;
        switch (kind) {
            case 0x80:
                out.notes.push_back({tick, d1, 0});
                break;
            case 0x90:
                out.notes.push_back({tick, d1, d2});
                break;
            case 0xB0:
                if (mapping.controller[d1] != 0) {
                    out.controllers[mapping.controller[d1] - 1].push_back({tick, d2});
                } else {
                    ++dropped["controller " + std::to_string(d1) + " events (no stream for it)"];
                }
                break;
            case 0xC0:
                out.programs.push_back({tick, d1});
                break;
            case 0xE0:
                out.bends.push_back({tick, d1, d2});
                break;
            default:
                ++dropped["aftertouch messages"];
                break;
        }
    }
    for (const auto& [what, count] : dropped) {
        song.warnings.push_back(path + ": left out " + std::to_string(count) + " " + what);
    }
    return song;
}

}  // namespace kestrune
