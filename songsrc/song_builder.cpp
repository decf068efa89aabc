// Song image writer: turns per-channel event lists into a valid song image (for tools and tests).
#include "songsrc/song_builder.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// Little-endian: 0x01020304 is appended as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// error may be null when the caller wants only the true or false result.
void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Deltas are stored in three bytes, so 0xFFFFFF ticks is the longest gap between consecutive
// events.
constexpr uint32_t MAX_DELTA = 0xFFFFFF;

// One stream as rows of (tick, value bytes) ready to be delta-coded into planes.
struct Row {
    uint32_t tick;
    // Streams with one value byte leave value[1] at 0 and unused.
    uint8_t value[2];
};

template <typename Event, typename Convert>
std::vector<Row> toRows(const std::vector<Event>& events, Convert convert) {
    std::vector<Row> rows;
    rows.reserve(events.size());
    for (const Event& e : events) rows.push_back(convert(e));
    // stable_sort keeps events on the same tick in the order given, and the ascending ticks keep
    // every delta in putStream from wrapping below zero.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.tick < b.tick; });
    return rows;
}

// Appends the count and the delta-coded planes of one stream.
bool putStream(std::vector<uint8_t>& out, const std::vector<Row>& rows, int valueBytes,
               bool withCount, const std::string& name, std::string* error) {
    const size_t m = rows.size();
    if (withCount) putU32(out, uint32_t(m));
    // The stream is planar: for m rows, plane p of the delta holds its byte p for every row, then
    // one plane per value byte follows, m * (3 + valueBytes) bytes in all. Ticks 10 and 30 give
    // delta planes [10, 20], [0, 0], [0, 0].
    size_t base = out.size();
    out.resize(base + m * size_t(3 + valueBytes));
    uint32_t previousTick = 0;
    uint8_t previous[2] = {0, 0};
    for (size_t k = 0; k < m; ++k) {
        // The first row's delta is counted from tick 0.
        uint32_t delta = rows[k].tick - previousTick;
        if (delta > MAX_DELTA) {
            setError(error, name + ": gap of " + std::to_string(delta) + " ticks before tick " +
                                std::to_string(rows[k].tick) + " is too long to store");
            return false;
        }
        previousTick = rows[k].tick;
        for (int p = 0; p < 3; ++p) out[base + size_t(p) * m + k] = uint8_t(delta >> (8 * p));
        for (int v = 0; v < valueBytes; ++v) {
            // Each value byte is stored as its difference from the previous row's, modulo 256: a
            // note of 60 then 64 stores 60, 4, and 64 then 60 stores 64, 252.
            out[base + size_t(3 + v) * m + k] = uint8_t(rows[k].value[v] - previous[v]);
            previous[v] = rows[k].value[v];
        }
    }
    return true;
}

// The largest tick of any tempo, note, program, bend or controller event, or 0 for a song with
// none; buildImage uses it when no length is given.
uint32_t lastTick(const SongDescription& song) {
    uint32_t last = 0;
    auto see = [&](uint32_t t) { last = std::max(last, t); };
    for (const TempoEvent& t : song.tempo) see(t.tick);
    for (const ChannelEvents& c : song.channels) {
        for (const NoteEvent& e : c.notes) see(e.tick);
        for (const ValueEvent& e : c.programs) see(e.tick);
        for (const BendEvent& e : c.bends) see(e.tick);
        for (const auto& list : c.controllers) {
            for (const ValueEvent& e : list) see(e.tick);
        }
    }
    return last;
}

// buildImage writes the entry count before this. Three delta planes come first, then each entry's
// microsPerQuarter as four contiguous little-endian bytes, then planes of numerator, denominator
// and third; these offsets lay out ten bytes per entry.
bool putTiming(std::vector<uint8_t>& out, const SongDescription& song, std::string* error) {
    std::vector<TempoEvent> tempo = song.tempo;
    std::stable_sort(tempo.begin(), tempo.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    const size_t n = tempo.size();
    size_t base = out.size();
    out.resize(base + n * TIMING_ENTRY_BYTES);
    uint32_t previousTick = 0;
    for (size_t k = 0; k < n; ++k) {
        uint32_t delta = tempo[k].tick - previousTick;
        if (delta > MAX_DELTA) {
            setError(error, "tempo table: gap before tick " + std::to_string(tempo[k].tick) +
                                " is too long to store");
            return false;
        }
        previousTick = tempo[k].tick;
        for (int p = 0; p < 3; ++p) out[base + size_t(p) * n + k] = uint8_t(delta >> (8 * p));
        for (int i = 0; i < 4; ++i) {
            out[base + 3 * n + 4 * k + size_t(i)] = uint8_t(tempo[k].microsPerQuarter >> (8 * i));
        }
        out[base + 7 * n + k] = tempo[k].numerator;
        out[base + 8 * n + k] = tempo[k].denominator;
        out[base + 9 * n + k] = tempo[k].third;
    }
    return true;
}

// A channel with notes writes ten counted streams: notes (note, velocity), program changes, pitch
// bends (low, high) and controllers 1 to 7; an empty stream among them is just its count of 0.
bool putChannel(std::vector<uint8_t>& out, int c, const ChannelEvents& ch, std::string* error) {
    const std::string name = "channel " + std::to_string(c);
    bool others = !ch.programs.empty() || !ch.bends.empty();
    for (const auto& list : ch.controllers) others = others || !list.empty();
    // A note-less channel is written as a single note count of 0 and no further streams, so it
    // must carry no other events.
    if (ch.notes.empty()) {
        if (others) {
            setError(error, name + ": a channel without notes cannot carry other events");
            return false;
        }
        putU32(out, 0);
        return true;
    }
    auto value = [](const ValueEvent& e) { return Row{e.tick, {e.value, 0}}; };
    if (!putStream(out,
                   toRows(ch.notes,
                          [](const NoteEvent& e) {
                              return Row{e.tick, {e.note, e.velocity}};
                          }),
                   2, true, name + " notes", error) ||
        !putStream(out, toRows(ch.programs, value), 1, true, name + " program changes", error) ||
        !putStream(out,
                   toRows(ch.bends,
                          [](const BendEvent& e) {
                              return Row{e.tick, {e.low, e.high}};
                          }),
                   2, true, name + " pitch bends", error)) {
        return false;
    }
    for (int j = 0; j < 7; ++j) {
        if (!putStream(out, toRows(ch.controllers[j], value), 1, true,
                       name + " controller " + std::to_string(j + 1), error)) {
            return false;
        }
    }
    return true;
}

// The block is an offset table of four bytes per patch, counted from the block's start, followed
// by the patch bodies; an empty patch gets offset 0 and no bytes. Sizes 90, 0, 100 give offsets
// 12, 0, 102 and a block of 202 bytes, written after its length.
bool putPatchMap(std::vector<uint8_t>& out, const SongDescription& song, std::string* error) {
    std::vector<uint8_t> block;
    const size_t entries = song.patches.size();
    uint32_t next = uint32_t(4 * entries);
    for (const auto& patch : song.patches) {
        putU32(block, patch.empty() ? 0 : next);
        next += uint32_t(patch.size());
    }
    for (const auto& patch : song.patches) block.insert(block.end(), patch.begin(), patch.end());
    if (block.size() > size_t(MAX_PATCH_MAP_SIZE)) {
        setError(error, "PatchMap: " + std::to_string(block.size()) +
                            " bytes exceed the limit of " + std::to_string(MAX_PATCH_MAP_SIZE));
        return false;
    }
    putU32(out, uint32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return true;
}

// Laid out as a count, an offset table counted from the block's start, and the texts, each
// followed by a NUL. Texts "hi" and "yo" give count 2, offsets 12 and 15, and an 18-byte block.
bool putSpeech(std::vector<uint8_t>& out, const SongDescription& song, std::string* error) {
    const auto& texts = song.speechTexts;
    if (texts.empty()) {
        putU32(out, 0);
        return true;
    }
    if (texts.size() > MAX_SPEECH_TEXTS) {
        setError(error, "speech texts: " + std::to_string(texts.size()) +
                            " texts exceed the limit of 256");
        return false;
    }
    std::vector<uint8_t> block;
    putU32(block, uint32_t(texts.size()));
    uint32_t next = uint32_t(4 + 4 * texts.size());
    for (const std::string& t : texts) {
        // Each text is stored NUL-terminated, so an inner NUL would split it.
        if (t.find('\0') != std::string::npos) {
            setError(error, "speech texts: a text contains a NUL byte");
            return false;
        }
        putU32(block, next);
        next += uint32_t(t.size() + 1);
    }
    for (const std::string& t : texts)
        block.insert(block.end(), t.c_str(), t.c_str() + t.size() + 1);
    if (block.size() > MAX_SPEECH_BLOCK_SIZE) {
        setError(error, "speech texts: " + std::to_string(block.size()) +
                            " bytes exceed the block limit of " +
                            std::to_string(MAX_SPEECH_BLOCK_SIZE));
        return false;
    }
    putU32(out, uint32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return true;
}

}  // namespace

// Sections follow in this order: ticks per quarter, length, tempo count, the timing table, each
// channel from 0 to CHANNEL_COUNT-1, the global parameters with their length, the patch map and
// the speech block. All are built in a local buffer, so on failure image keeps its earlier
// content.
bool buildImage(const SongDescription& song, std::vector<uint8_t>& image, std::string* error) {
    std::vector<uint8_t> out;
    if (song.ticksPerQuarter == 0 || song.ticksPerQuarter > MAX_TICKS_PER_QUARTER) {
        setError(error, "ticks per quarter must be 1 to " + std::to_string(MAX_TICKS_PER_QUARTER));
        return false;
    }
    putU32(out, song.ticksPerQuarter);
    // A length of 0 asks for the last event's tick.
    putU32(out, song.songLengthTicks ? song.songLengthTicks : lastTick(song));
    putU32(out, uint32_t(song.tempo.size()));
    if (!putTiming(out, song, error)) return false;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (!putChannel(out, c, song.channels[c], error)) return false;
    }
    if (song.globalParams.size() > size_t(MAX_GLOBAL_PARAMS_SIZE)) {
        setError(error, "GlobalParams: " + std::to_string(song.globalParams.size()) +
                            " bytes exceed the limit of " + std::to_string(MAX_GLOBAL_PARAMS_SIZE));
        return false;
    }
    putU32(out, uint32_t(song.globalParams.size()));
    out.insert(out.end(), song.globalParams.begin(), song.globalParams.end());
    if (!putPatchMap(out, song, error) || !putSpeech(out, song, error)) return false;
    image = std::move(out);
    return true;
}

// Every header byte is set to fill apart from polyphony and a modulation count of 0, so no entries
// follow the header.
std::vector<uint8_t> makePlainPatch(uint8_t fill, uint8_t polyphony) {
    std::vector<uint8_t> patch(PATCH_HEADER_BYTES, fill);
    patch[Patch::POLYPHONY] = polyphony;
    patch[Patch::MOD_COUNT] = 0;
    return patch;
}

}  // namespace kestrune
