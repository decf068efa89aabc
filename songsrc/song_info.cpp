// Decodes a song image into a description, and finds what would make it unsafe to play.
#include "songsrc/song_info.h"

#include <algorithm>
#include <set>

#include "song/song_image.h"
#include "songsrc/param_table.h"
#include "songsrc/song_error.h"
#include "synth/core/patch.h"

namespace kestrune {

namespace {

constexpr uint64_t NO_EVENT_TICK = 0xFFFFFFFFu;

// Visits the events of one stream with absolute ticks and running values.
// Ticks are counted in 64 bits; the sequencer counts in 32 and takes the highest as "no event", so
// an event at a later tick is reported at that tick and the stream is marked.
template <typename Visit>
void decodeStream(const StreamLocation& s, int valueBytes, bool& overflow, Visit&& visit) {
    const uint32_t m = s.count;
    uint64_t tick = 0;
    uint8_t value[2] = {0, 0};
    for (uint32_t k = 0; k < m; ++k) {
        tick += readDelta(s.data + k, m);
        // The running tick is 64 bits wide, so even a long run of large deltas cannot wrap around;
        // reaching the sequencer's "no event" value only sets the flag.
        if (tick >= NO_EVENT_TICK) overflow = true;
        for (int v = 0; v < valueBytes; ++v)
            value[v] = static_cast<uint8_t>(value[v] + s.data[(3 + v) * m + k]);
        visit(static_cast<uint32_t>(std::min<uint64_t>(tick, NO_EVENT_TICK)), value[0], value[1]);
    }
}

// Each check that fails returns at once with problem set, so polyphony, params and mods stay empty
// or zero for a patch that does not lie whole inside the block.
PatchInfo readPatch(const ImageLayout& l, int program) {
    PatchInfo p;
    p.program = program;
    // For program 5, the offset entry spans bytes 20 to 23, so the block must hold at least 24
    // bytes. The arithmetic is done in 64 bits so it cannot overflow.
    const uint64_t entryEnd = 4 * static_cast<uint64_t>(program) + 4;
    if (entryEnd > l.patchMapSize) {
        p.problem = "program " + std::to_string(program) + " has no PatchMap entry";
        return p;
    }
    p.offset = readU32(l.patchMap + 4 * program);
    if (static_cast<uint64_t>(p.offset) + PATCH_HEADER_BYTES > l.patchMapSize) {
        p.problem = "patch of program " + std::to_string(program) + " at offset " +
                    std::to_string(p.offset) + " lies outside the PatchMap block";
        return p;
    }
    const uint8_t* b = l.patchMap + p.offset;
    p.polyphony = b[Patch::POLYPHONY];
    const int mods = b[Patch::MOD_COUNT];
    // The modulation count comes from the patch's own header, so the check runs only after the
    // header is known to lie inside the block.
    if (static_cast<uint64_t>(p.offset) + PATCH_HEADER_BYTES + Patch::MOD_ENTRY_BYTES * mods >
        l.patchMapSize) {
        p.problem = "modulation entries of program " + std::to_string(program) +
                    " run past the PatchMap block";
        return p;
    }
    p.params.assign(b, b + Patch::PARAM_BYTES);
    for (int i = 0; i < mods; ++i) {
        const ModEntry e = Patch{b}.mod(i);
        p.mods.push_back({e.source, e.amount, e.destination});
    }
    return p;
}

// A patch that could not be read is reported only by its own problem, because its params are empty
// and there is nothing to range-check.
void checkPatch(const PatchInfo& p, std::vector<std::string>& problems) {
    if (!p.problem.empty()) {
        problems.push_back(p.problem);
        return;
    }
    const std::string who = "program " + std::to_string(p.program) + ": ";
    if (p.polyphony < 1) problems.push_back(who + "polyphony 0");
    for (int i = 0; i < Patch::PARAM_BYTES; ++i) {
        const ParamInfo& info = patchParams()[i];
        if (p.params[i] > info.maxValue) {
            problems.push_back(who + info.name + " = " + std::to_string(p.params[i]) +
                               " is above " + std::to_string(info.maxValue));
        }
    }
}

// The image's layout, or a SongError naming the file and what is wrong.
ImageLayout checkedLayout(const uint8_t* image, size_t length, const std::string& name) {
    ImageLayout l{};
    ImageError error{};
    if (!parseImage(image, length, l, &error)) {
        char reason[512];
        describeImageError(error, reason, sizeof reason);
        failAt(name, 0, std::string("not a valid song image: ") + reason);
    }
    return l;
}

}  // namespace

SongInfo describeSong(const uint8_t* image, size_t length, const std::string& name) {
    const ImageLayout l = checkedLayout(image, length, name);
    SongInfo info;
    info.imageBytes = static_cast<uint32_t>(length);
    info.ticksPerQuarter = l.ticksPerQuarter;
    info.songLengthTicks = l.songLengthTicks;
    std::vector<uint32_t> ticks;  // of every event, for the intervals the sequencer times
    // The timing table is stored in columns of n entries: delta ticks come first, then the
    // four-byte microseconds per quarter at 3n, then three one-byte columns at 7n, 8n and 9n.
    const uint32_t n = l.timingCount;
    uint64_t tick = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* t = l.timingTable;
        tick += readDelta(t + k, n);
        if (tick >= NO_EVENT_TICK) info.tickOverflow = true;
        // Every tick is clamped to NO_EVENT_TICK, so a tempo change past the sequencer's count is
        // recorded at 4294967295 and the overflow flag is set.
        const uint32_t at = static_cast<uint32_t>(std::min(tick, NO_EVENT_TICK));
        info.timing.push_back({at, readU32(t + 3ull * n + 4ull * k), t[7ull * n + k],
                               t[8ull * n + k], t[9ull * n + k]});
        info.lastEventTick = std::max(info.lastEventTick, at);
        ticks.push_back(at);
    }

    // Program numbers are masked to 0..127 when inserted. The set keeps them unique and in
    // ascending order, so each patch is read and checked once.
    std::set<int> programs = {0};  // every channel reads program 0's patch until it changes
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        const ChannelStreams& s = l.channels[c];
        ChannelInfo& ch = info.channels[c];
        info.hasNotes[c] = s.stream[NOTE_STREAM].count > 0;
        bool first = true;
        auto last = [&](uint32_t t) {
            ch.lastTick = std::max(ch.lastTick, t);
            ticks.push_back(t);
        };
        decodeStream(s.stream[NOTE_STREAM], 2, info.tickOverflow,
                     [&](uint32_t t, uint8_t, uint8_t velocity) {
                         if (first) ch.firstNoteTick = t;
                         first = false;
                         // A note-on with velocity 0 counts as a note-off, matching the convention
                         // ChannelInfo records.
                         ++(velocity == 0 ? ch.noteOffs : ch.noteOns);
                         last(t);
                     });
        decodeStream(s.stream[PROGRAM_STREAM], 1, info.tickOverflow,
                     [&](uint32_t t, uint8_t program, uint8_t) {
                         ch.programChanges.push_back({t, program});
                         programs.insert(program & 0x7F);
                         last(t);
                     });
        decodeStream(s.stream[PITCH_BEND_STREAM], 2, info.tickOverflow,
                     [&](uint32_t t, uint8_t, uint8_t) {
                         ++ch.pitchBends;
                         last(t);
                     });
        // Each channel has seven controller streams laid out one after another from
        // CONTROLLER_STREAM.
        for (int j = 0; j < 7; ++j) {
            decodeStream(s.stream[CONTROLLER_STREAM + j], 1, info.tickOverflow,
                         [&](uint32_t t, uint8_t, uint8_t) {
                             ++ch.controllers[j];
                             last(t);
                         });
        }
        info.lastEventTick = std::max(info.lastEventTick, ch.lastTick);
    }

    info.globalParamsSize = l.globalParamsSize;
    info.globals.assign(GLOBAL_PARAM_COUNT, 0);
    // When the globals block is shorter than GLOBAL_PARAM_COUNT, the missing bytes stay 0. When it
    // is longer, the extra bytes are ignored.
    std::copy_n(l.globalParams, std::min<uint32_t>(l.globalParamsSize, GLOBAL_PARAM_COUNT),
                info.globals.begin());
    for (int i = 0; i < GLOBAL_PARAM_COUNT; ++i) {
        const ParamInfo& p = globalParams()[i];
        if (info.globals[i] > p.maxValue) {
            info.problems.push_back(std::string("global ") + p.name + " = " +
                                    std::to_string(info.globals[i]) + " is above " +
                                    std::to_string(p.maxValue));
        }
    }

    info.patchMapSize = l.patchMapSize;
    for (const int p : programs) {
        info.patches.push_back(readPatch(l, p));
        checkPatch(info.patches.back(), info.problems);
    }

    info.speechBlockSize = l.speechBlockSize;
    // At least four bytes are needed before the leading text count can be read. The count is also
    // capped at MAX_SPEECH_TEXTS, so a large stored count cannot run the loop past the texts.
    if (l.speechBlockSize >= 4 && l.speechBlockSize <= MAX_SPEECH_BLOCK_SIZE) {
        const uint32_t count = std::min(readU32(l.speechBlock), MAX_SPEECH_TEXTS);
        for (uint32_t k = 0; k < count; ++k) {
            info.speechTexts.push_back(l.speechTexts[k] != nullptr ? l.speechTexts[k] : "");
        }
    }
    // The header's length is not what playback follows. The first pass sends the first event at
    // once, and the sequencer times each interval between event ticks on its own.
    std::sort(ticks.begin(), ticks.end());
    // Several events on the same tick collapse to one, so zero-length intervals never enter the
    // comparison below.
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    if (!ticks.empty()) {
        info.firstEventTick = ticks.front();
        size_t entry = 0;
        // Before any tempo entry applies, the interval is timed at 500000 microseconds per
        // quarter, the same default that tickSeconds uses.
        uint64_t micros = 500000;
        for (size_t k = 0; k + 1 < ticks.size(); ++k) {
            // An interval is timed by the tempo in force at its start tick. For example, ticks 0
            // and 960 at 500000 microseconds give 480,000,000.
            while (entry < info.timing.size() && info.timing[entry].tick <= ticks[k])
                micros = info.timing[entry++].microsPerQuarter;
            info.longestInterval =
                std::max(info.longestInterval, (ticks[k + 1] - ticks[k]) * micros);
        }
    }
    // The duration is measured from the first event, not from tick 0, because playback sends the
    // first event at once.
    info.lengthSeconds =
        tickSeconds(info, info.lastEventTick) - tickSeconds(info, info.firstEventTick);
    if (info.tickOverflow) {
        info.problems.push_back(
            "events lie at tick 4294967295 or later, beyond the sequencer's "
            "count");
    }
    return info;
}

uint32_t patchEntryCount(const uint8_t* patchMap, uint32_t size) {
    // The offsets come first in the block, so the lowest patch offset ends their table.
    uint64_t tableEnd = size;
    // The loop condition is checked again after each step, so a nonzero offset found along the way
    // shortens the table being scanned. For example, with a 100-byte block whose entry 0 holds
    // offset 16, only four entries are read.
    for (uint64_t i = 0; 4 * i + 4 <= tableEnd; ++i) {
        const uint32_t offset = readU32(patchMap + 4 * i);
        // An offset of 0 marks a program with no patch, so it does not end the table.
        if (offset != 0) tableEnd = std::min<uint64_t>(tableEnd, offset);
    }
    return static_cast<uint32_t>(tableEnd / 4);
}

std::vector<uint8_t> patchBytes(const uint8_t* image, size_t length, const std::string& name,
                                int program) {
    const ImageLayout l = checkedLayout(image, length, name);
    const uint64_t tableEnd =
        4 * static_cast<uint64_t>(patchEntryCount(l.patchMap, l.patchMapSize));
    // The program must lie inside the offset table and have a nonzero offset, so a program that
    // only reaches program 0's patch by default counts as having none.
    if (4 * static_cast<uint64_t>(program) + 4 > tableEnd || readU32(l.patchMap + 4 * program) == 0)
        failAt(name, 0, "program " + std::to_string(program) + " has no patch in this song");
    const PatchInfo p = readPatch(l, program);
    if (!p.problem.empty()) failAt(name, 0, p.problem);
    const uint8_t* b = l.patchMap + p.offset;
    // Only the header and modulation entries are copied. Their size comes from the mod count that
    // readPatch checked against the block.
    return std::vector<uint8_t>(b, b + PATCH_HEADER_BYTES + Patch::MOD_ENTRY_BYTES * p.mods.size());
}

double tickSeconds(const SongInfo& info, uint32_t tick) {
    // With no ticks per quarter the division below would be meaningless, so zero seconds is
    // returned.
    if (info.ticksPerQuarter == 0) return 0.0;
    double seconds = 0.0;
    uint32_t from = 0;
    double micros = 500000.0;
    for (const TempoEvent& t : info.timing) {
        // Only tempo entries strictly before tick change the rate, because an entry at tick itself
        // adds no time up to that point.
        if (t.tick >= tick) break;
        seconds += (t.tick - from) * micros;
        from = t.tick;
        micros = t.microsPerQuarter;
    }
    seconds += (tick - from) * micros;
    // For example, at 480 ticks per quarter and the default tempo, tick 960 gives 960 × 500000 /
    // 1e6 / 480 = 1 second.
    return seconds / 1e6 / info.ticksPerQuarter;
}

}  // namespace kestrune
