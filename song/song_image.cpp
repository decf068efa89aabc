// Song image reader: checks a song image against its length and locates its blocks and streams.
#include "song/song_image.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kestrune {

// Every speech slot points here when the image carries no speech texts, so each slot holds a
// NUL-terminated string even then.
const char DEFAULT_SPEECH_TEXT[] = " ";

namespace {

// Walks the image front to back and records the first fault it meets.
struct Reader {
    const uint8_t* image;
    uint64_t length;
    // Offset of the next unread field; each block reader advances it past what it has claimed.
    uint64_t pos;
    // May be null; fail and checkValues then just return false without describing the fault.
    ImageError* error;

    // Fills the whole report, with event and plane set to -1, and returns false so every check can
    // end with return fail(...).
    bool fail(ImageFault fault, ImageBlock block, ImageField field, int32_t channel, int32_t index,
              uint64_t value, uint64_t offset, uint64_t needed, uint64_t available) {
        if (error) {
            *error = ImageError{fault,  block,  field,     channel, index, value,
                                offset, needed, available, -1,      -1};
        }
        return false;
    }

    // The field at pos claims `needed` bytes starting at `from`.
    bool claim(uint64_t from, uint64_t needed, ImageBlock block, ImageField field, int32_t channel,
               int32_t index, uint64_t value, uint64_t fieldOffset) {
        // Clamping to 0 when from lies past the end keeps length - from from wrapping. Example:
        // length 100, from 96, needed 8 leaves 4 available and fails as Truncated.
        uint64_t available = from <= length ? length - from : 0;
        if (needed > available) {
            return fail(ImageFault::Truncated, block, field, channel, index, value, fieldOffset,
                        needed, available);
        }
        return true;
    }

    // Reads a u32 count field and checks that `unit` x count bytes follow it.
    bool readCount(uint64_t unit, ImageBlock block, ImageField field, int32_t channel,
                   int32_t index, uint32_t& count) {
        uint64_t at = pos;
        // The 4-byte field is claimed before readU32 touches it.
        if (!claim(at, 4, block, field, channel, index, 0, at)) return false;
        count = readU32(image + at);
        pos += 4;
        // unit and count multiply in 64 bits, so even 0xFFFFFFFF events cannot wrap. Example: 10
        // events of 5 bytes claim 50 bytes after the field, and a shortfall is reported with the
        // count as value and the count field's own offset.
        if (!claim(pos, unit * count, block, field, channel, index, count, at)) return false;
        return true;
    }
};

// Maps a stream index to the field named in errors. Every stream from the fourth on shares
// ControllerCount and is told apart by the error's index.
constexpr ImageField STREAM_FIELDS[CHANNEL_STREAMS] = {
    ImageField::NoteCount,       ImageField::ProgramCount,    ImageField::PitchBendCount,
    ImageField::ControllerCount, ImageField::ControllerCount, ImageField::ControllerCount,
    ImageField::ControllerCount, ImageField::ControllerCount, ImageField::ControllerCount,
    ImageField::ControllerCount,
};

// The sequencer sends running values as MIDI data bytes; one of 128 or more would be read as a
// status byte and turn the rest of the pass into other messages, so such an image is refused.
bool checkValues(Reader& r, int32_t c, int s, const StreamLocation& loc) {
    const uint32_t m = loc.count;
    // Each stream is stored as planes of m bytes, one byte per event per plane. The first three
    // planes are skipped; each later plane holds per-event deltas that are added to a running sum.
    const int planes = int(STREAM_EVENT_BYTES[s]) - 3;
    for (int v = 0; v < planes; ++v) {
        const uint8_t* plane = loc.data + (3ull + uint64_t(v)) * m;
        uint8_t running = 0;
        for (uint32_t k = 0; k < m; ++k) {
            // The sum wraps mod 256. Example: deltas 0x70 then 0x95 give 0x70 and then 0x05 (0x105
            // wrapped) and pass, while 100 then 30 give 130 and are refused.
            running = uint8_t(running + plane[k]);
            if (running < 0x80) continue;
            if (r.error) {
                // Controller streams are numbered from 1 in reports; other streams use -1.
                const int32_t index = s >= CONTROLLER_STREAM ? s - CONTROLLER_STREAM + 1 : -1;
                *r.error = ImageError{ImageFault::ValueNotData,
                                      ImageBlock::Channel,
                                      STREAM_FIELDS[s],
                                      c,
                                      index,
                                      running,
                                      uint64_t(plane + k - r.image),
                                      0,
                                      0,
                                      int32_t(k),
                                      v};
            }
            return false;
        }
    }
    return true;
}

bool readChannel(Reader& r, int32_t c, ChannelStreams& streams) {
    for (int s = 0; s < CHANNEL_STREAMS; ++s) {
        int32_t index = s >= CONTROLLER_STREAM ? s - CONTROLLER_STREAM + 1 : -1;
        uint32_t count = 0;
        if (!r.readCount(STREAM_EVENT_BYTES[s], ImageBlock::Channel, STREAM_FIELDS[s], c, index,
                         count)) {
            return false;
        }
        // An empty stream gets a null data pointer; the loops in checkValues and checkPatches
        // index data only while k < count.
        streams.stream[s] = StreamLocation{count, count ? r.image + r.pos : nullptr};
        r.pos += uint64_t(STREAM_EVENT_BYTES[s]) * count;
        // Values are checked right after each stream is located, so the first bad stream in image
        // order is the one reported.
        if (!checkValues(r, c, s, streams.stream[s])) return false;
        // A channel without notes has no other streams.
        if (s == NOTE_STREAM && count == 0) return true;
    }
    return true;
}

// Reads a size-limited block (GlobalParams, PatchMap).
bool readSizedBlock(Reader& r, ImageBlock block, int32_t limit, const uint8_t*& data,
                    uint32_t& size) {
    uint64_t at = r.pos;
    if (!r.claim(at, 4, block, ImageField::BlockSize, -1, -1, 0, at)) return false;
    // Read as signed, so a size of 2^31 or more turns negative and fails the range check;
    // 0xFFFFFFFF is reported as -1.
    int32_t s = int32_t(readU32(r.image + at));
    if (s < 0 || s > limit) {
        return r.fail(ImageFault::SizeOutOfRange, block, ImageField::BlockSize, -1, -1,
                      uint64_t(int64_t(s)), at, 0, 0);
    }
    r.pos += 4;
    // Once the size is within limit, uint32_t(s) is exact. The claim reports that size as value at
    // the size field's offset.
    if (!r.claim(r.pos, uint32_t(s), block, ImageField::BlockSize, -1, -1, uint32_t(s), at)) {
        return false;
    }
    data = r.image + r.pos;
    size = uint32_t(s);
    r.pos += size;
    return true;
}

// The engine reads the patch of every program a channel can select, and of
// program 0 before any program change; each must lie inside the block.
bool checkPatch(Reader& r, const ImageLayout& layout, uint32_t program, int32_t channel) {
    // Report offsets count from the image start: the block's own offset plus this program's 4-byte
    // entry.
    uint64_t blockOffset = uint64_t(layout.patchMap - r.image);
    uint64_t entry = 4ull * program;
    auto outside = [&](uint64_t needed, uint64_t value) {
        return r.fail(ImageFault::OutsideBlock, ImageBlock::PatchMap, ImageField::PatchEntry,
                      channel, int32_t(program), value, blockOffset + entry, needed,
                      layout.patchMapSize);
    };
    // Each program's patch start sits in a 4-byte entry at 4 x program. Example: program 10 needs
    // bytes 40 to 43 inside the block.
    if (entry + 4 > layout.patchMapSize) return outside(entry + 4, 0);
    uint32_t start = readU32(layout.patchMap + entry);
    // The header is checked first because the module count inside it decides the patch's full
    // length.
    if (uint64_t(start) + PATCH_HEADER_BYTES > layout.patchMapSize) {
        return outside(uint64_t(start) + PATCH_HEADER_BYTES, start);
    }
    // Full length is the header plus MOD_ENTRY_BYTES per module; 64-bit sums keep a start near
    // 0xFFFFFFFF from wrapping back inside the block.
    uint64_t end = uint64_t(start) + PATCH_HEADER_BYTES +
                   uint64_t{Patch::MOD_ENTRY_BYTES} * layout.patchMap[start + Patch::MOD_COUNT];
    if (end > layout.patchMapSize) return outside(end, start);
    return true;
}

bool checkPatches(Reader& r, const ImageLayout& layout) {
    // Program 0 is checked first, with channel -1, since the engine may use it before any program
    // change.
    if (!checkPatch(r, layout, 0, -1)) return false;
    bool checked[128] = {};
    checked[0] = true;
    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        const StreamLocation& s = layout.channels[c].stream[PROGRAM_STREAM];
        uint8_t program = 0;
        // Program numbers are delta-coded like the planes in checkValues; 3 x count skips the
        // first three planes to reach the program plane.
        for (uint32_t k = 0; k < s.count; ++k) {
            program = uint8_t(program + s.data[3ull * s.count + k]);
            // The 128 bound keeps the index inside checked. checked makes each program's patch get
            // checked once, reported under the first channel that selects it.
            if (program >= 128 || checked[program]) continue;
            checked[program] = true;
            if (!checkPatch(r, layout, program, c)) return false;
        }
    }
    return true;
}

bool readSpeech(Reader& r, ImageLayout& layout) {
    const ImageBlock block = ImageBlock::SpeechTexts;
    uint64_t at = r.pos;
    if (!r.claim(at, 4, block, ImageField::BlockSize, -1, -1, 0, at)) return false;
    uint32_t size = readU32(r.image + at);
    r.pos += 4;
    layout.speechBlock = r.image + r.pos;
    layout.speechBlockSize = size;
    // A size of 0 or above MAX_SPEECH_BLOCK_SIZE is taken as no speech. The size field is then the
    // last thing read, and pos stays just after it.
    if (size == 0 || size > MAX_SPEECH_BLOCK_SIZE) {
        // No speech texts; the block's bytes are never read, so they need not be present.
        for (const char*& slot : layout.speechTexts) slot = DEFAULT_SPEECH_TEXT;
        return true;
    }
    if (!r.claim(r.pos, size, block, ImageField::BlockSize, -1, -1, size, at)) return false;
    const uint8_t* base = r.image + r.pos;
    uint64_t base_offset = r.pos;
    // The text count needs 4 bytes of the block itself; a 1-to-3-byte block fails here as
    // OutsideBlock.
    if (size < 4) {
        return r.fail(ImageFault::OutsideBlock, block, ImageField::TextCount, -1, -1, 0,
                      base_offset, 4, size);
    }
    uint32_t count = readU32(base);
    // The limit is checked before the table fits, so an oversized count is reported as
    // TooManyTexts rather than as a table running out of the block.
    if (count > MAX_SPEECH_TEXTS) {
        return r.fail(ImageFault::TooManyTexts, block, ImageField::TextCount, -1, -1, count,
                      base_offset, 0, 0);
    }
    // Example: 3 texts need a 16-byte table (count plus three offsets) before any text is looked
    // at.
    if (4ull + 4ull * count > size) {
        return r.fail(ImageFault::OutsideBlock, block, ImageField::TextCount, -1, -1, count,
                      base_offset, 4ull + 4ull * count, size);
    }
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t field = base_offset + 4 + 4ull * k;
        uint32_t offset = readU32(base + 4 + 4 * k);
        // An offset equal to size leaves no byte for a NUL, so it is reported as needing offset +
        // 1 bytes.
        if (offset >= size) {
            return r.fail(ImageFault::OutsideBlock, block, ImageField::TextOffset, -1, int32_t(k),
                          offset, field, uint64_t(offset) + 1, size);
        }
        // The search is bounded by the block's end, so each accepted text ends inside the block;
        // slots at count and beyond are not written here.
        if (!std::memchr(base + offset, 0, size - offset)) {
            return r.fail(ImageFault::TextNotTerminated, block, ImageField::TextOffset, -1,
                          int32_t(k), offset, field, 0, size - offset);
        }
        layout.speechTexts[k] = reinterpret_cast<const char*>(base + offset);
    }
    r.pos += size;
    return true;
}

}  // namespace

bool parseImage(const uint8_t* image, size_t length, ImageLayout& layout, ImageError* error) {
    // Resetting first means a failed parse never leaves locations from an earlier image in layout.
    layout = ImageLayout{};
    Reader r{image, length, 0, error};
    if (!image) {
        return r.fail(ImageFault::NoImage, ImageBlock::None, ImageField::None, -1, -1, 0, 0, 0, 0);
    }
    if (!r.claim(0, SONG_HEADER_BYTES, ImageBlock::Header, ImageField::None, -1, -1, 0, 0)) {
        return false;
    }
    layout.ticksPerQuarter = readU32(image);
    layout.songLengthTicks = readU32(image + 4);
    // Accepted range is 1 to MAX_TICKS_PER_QUARTER; the report gives offset 0, where this field
    // sits.
    if (layout.ticksPerQuarter == 0 || layout.ticksPerQuarter > MAX_TICKS_PER_QUARTER) {
        return r.fail(ImageFault::TickRateOutOfRange, ImageBlock::Header,
                      ImageField::TicksPerQuarter, -1, -1, layout.ticksPerQuarter, 0, 0, 0);
    }
    // The timing count follows the two 4-byte header fields read above.
    r.pos = 8;
    if (!r.readCount(TIMING_ENTRY_BYTES, ImageBlock::TimingTable, ImageField::TimingCount, -1, -1,
                     layout.timingCount)) {
        return false;
    }
    layout.timingTable = image + r.pos;
    r.pos += uint64_t(TIMING_ENTRY_BYTES) * layout.timingCount;
    // Channels follow the timing table in order, each starting where the previous one stopped.
    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        if (!readChannel(r, c, layout.channels[c])) return false;
    }
    if (!readSizedBlock(r, ImageBlock::GlobalParams, MAX_GLOBAL_PARAMS_SIZE, layout.globalParams,
                        layout.globalParamsSize)) {
        return false;
    }
    if (!readSizedBlock(r, ImageBlock::PatchMap, MAX_PATCH_MAP_SIZE, layout.patchMap,
                        layout.patchMapSize)) {
        return false;
    }
    if (!readSpeech(r, layout)) return false;
    // Patches are checked last because this needs the PatchMap block and every channel's program
    // stream already located.
    if (!checkPatches(r, layout)) return false;
    // Success clears any report, so a caller sees fault None after a true return.
    if (error) *error = ImageError{};
    return true;
}

namespace {

// None and any unlisted value print as "image".
const char* blockName(ImageBlock block) {
    switch (block) {
        case ImageBlock::Header:
            return "header";
        case ImageBlock::TimingTable:
            return "timing table";
        case ImageBlock::Channel:
            return "channel block";
        case ImageBlock::GlobalParams:
            return "GlobalParams block";
        case ImageBlock::PatchMap:
            return "PatchMap block";
        case ImageBlock::SpeechTexts:
            return "speech text block";
        case ImageBlock::None:
            break;
    }
    return "image";
}

// The stream a count field belongs to, and the names of its value bytes.
struct StreamNames {
    const char* stream;
    const char* values[2];
};

// The second value name is used only for plane 1; program and controller streams give an empty
// one.
StreamNames streamNames(ImageField field) {
    switch (field) {
        case ImageField::NoteCount:
            return {"note", {"note number", "velocity"}};
        case ImageField::ProgramCount:
            return {"program-change", {"program number", ""}};
        case ImageField::PitchBendCount:
            return {"pitch-bend", {"first data byte", "second data byte"}};
        default:
            return {"controller", {"value", ""}};
    }
}

const char* fieldName(ImageField field) {
    switch (field) {
        case ImageField::TicksPerQuarter:
            return "ticks per quarter";
        case ImageField::TimingCount:
            return "timing entry count";
        case ImageField::NoteCount:
            return "note count";
        case ImageField::ProgramCount:
            return "program-change count";
        case ImageField::PitchBendCount:
            return "pitch-bend count";
        case ImageField::ControllerCount:
            return "controller count";
        case ImageField::BlockSize:
            return "block size";
        case ImageField::TextCount:
            return "text count";
        case ImageField::TextOffset:
            return "text offset";
        case ImageField::PatchEntry:
            return "patch entry";
        case ImageField::None:
            break;
    }
    return "block";
}

}  // namespace

// Builds where (block and channel) and what (field) first, then one sentence per fault. Returns
// what snprintf would have written, so a result of size or more means out was cut short; a
// negative snprintf result becomes 0.
size_t describeImageError(const ImageError& e, char* out, size_t size) {
    char where[64];
    // A channel outside a channel block comes only from checkPatch, which passes the channel that
    // selected the program.
    if (e.channel >= 0 && e.block == ImageBlock::Channel) {
        std::snprintf(where, sizeof where, "channel %d block", int(e.channel));
    } else if (e.channel >= 0) {
        std::snprintf(where, sizeof where, "%s (program used by channel %d)", blockName(e.block),
                      int(e.channel));
    } else {
        std::snprintf(where, sizeof where, "%s", blockName(e.block));
    }
    char what[64];
    if (e.field == ImageField::ControllerCount) {
        std::snprintf(what, sizeof what, "controller %d count", int(e.index));
    } else if (e.field == ImageField::TextOffset) {
        std::snprintf(what, sizeof what, "offset of text %d", int(e.index));
    } else if (e.field == ImageField::PatchEntry) {
        std::snprintf(what, sizeof what, "entry of program %d", int(e.index));
    } else {
        std::snprintf(what, sizeof what, "%s", fieldName(e.field));
    }
    const uint64_t o = e.offset;
    int n = 0;
    switch (e.fault) {
        case ImageFault::None:
            n = std::snprintf(out, size, "no error");
            break;
        case ImageFault::NoImage:
            n = std::snprintf(out, size, "no song image");
            break;
        case ImageFault::Truncated:
            // A zero value that still needs bytes is the field itself cut off by the image's end.
            if (e.value == 0) {
                n = std::snprintf(out, size,
                                  "%s: the %s at offset %" PRIu64 " is cut off: it needs %" PRIu64
                                  " bytes, but only %" PRIu64 " remain in the image",
                                  where, what, o, e.needed, e.available);
                break;
            }
            n = std::snprintf(out, size,
                              "%s: %s %" PRIu64 " at offset %" PRIu64 " needs %" PRIu64
                              " bytes, but only %" PRIu64 " remain in the image",
                              where, what, e.value, o, e.needed, e.available);
            break;
        case ImageFault::SizeOutOfRange:
            n = std::snprintf(
                out, size, "%s: size %" PRId64 " at offset %" PRIu64 " is out of range (0 to %d)",
                where, int64_t(e.value), o,
                int(e.block == ImageBlock::PatchMap ? MAX_PATCH_MAP_SIZE : MAX_GLOBAL_PARAMS_SIZE));
            break;
        case ImageFault::TickRateOutOfRange:
            n = std::snprintf(out, size,
                              "%s: %s %" PRIu64 " at offset %" PRIu64 " is out of range (1 to %u)",
                              where, what, e.value, o, unsigned(MAX_TICKS_PER_QUARTER));
            break;
        case ImageFault::TooManyTexts:
            n = std::snprintf(out, size,
                              "%s: %s %" PRIu64 " at offset %" PRIu64 " is above the limit of %u",
                              where, what, e.value, o, unsigned(MAX_SPEECH_TEXTS));
            break;
        case ImageFault::OutsideBlock:
            n = std::snprintf(out, size,
                              "%s: %s %" PRIu64 " at offset %" PRIu64 " reaches byte %" PRIu64
                              " of a %" PRIu64 "-byte block",
                              where, what, e.value, o, e.needed, e.available);
            break;
        case ImageFault::ValueNotData: {
            // Plane 1 names the second value, for example velocity for notes; plane 0 names the
            // first.
            const StreamNames names = streamNames(e.field);
            char stream[48];
            if (e.field == ImageField::ControllerCount) {
                std::snprintf(stream, sizeof stream, "controller %d stream", int(e.index));
            } else {
                std::snprintf(stream, sizeof stream, "%s stream", names.stream);
            }
            n = std::snprintf(out, size,
                              "%s: %s, event %d: the %s adds up to %" PRIu64
                              " (byte at offset %" PRIu64 "), outside 0 to 127",
                              where, stream, int(e.event), names.values[e.plane == 1 ? 1 : 0],
                              e.value, o);
            break;
        }
        case ImageFault::TextNotTerminated:
            n = std::snprintf(out, size,
                              "%s: text %d (%s %" PRIu64 " at offset %" PRIu64
                              ") has no terminating NUL inside its block",
                              where, int(e.index), "offset", e.value, o);
            break;
    }
    return n < 0 ? 0 : size_t(n);
}

}  // namespace kestrune
