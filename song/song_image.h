// Song image reader: checks a song image against its length and locates its blocks and streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/engine_limits.h"
#include "synth/core/patch.h"

namespace kestrune {

inline constexpr int CHANNEL_STREAMS = 10;
inline constexpr int SONG_TEXT_SLOTS = 256;
inline constexpr uint32_t SONG_HEADER_BYTES = 12;
inline constexpr uint32_t TIMING_ENTRY_BYTES = 10;
inline constexpr int32_t MAX_GLOBAL_PARAMS_SIZE = 16384;
inline constexpr int32_t MAX_PATCH_MAP_SIZE = 1048576;
// A speech block is read only when its size is 1 to this value.
inline constexpr uint32_t MAX_SPEECH_BLOCK_SIZE = 8191;
inline constexpr uint32_t MAX_SPEECH_TEXTS = 256;
// ticksPerQuarter x 10000 must stay a nonzero 32-bit divisor.
inline constexpr uint32_t MAX_TICKS_PER_QUARTER = 429496;
inline constexpr uint32_t PATCH_HEADER_BYTES = Patch::MOD_ENTRIES;

// The one-character text that stands in for every slot of a song without speech texts.
extern const char DEFAULT_SPEECH_TEXT[];

// Index of a stream inside a channel, in the order the streams are stored.
enum StreamIndex : int {
    NOTE_STREAM = 0,
    PROGRAM_STREAM = 1,
    PITCH_BEND_STREAM = 2,
    CONTROLLER_STREAM = 3,  // controller j (1 to 7) is CONTROLLER_STREAM + j - 1
};

// Bytes per event of each stream, by StreamIndex.
inline constexpr uint32_t STREAM_EVENT_BYTES[CHANNEL_STREAMS] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};

// A little-endian 32-bit value.
inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 24-bit delta tick of the entry at `entry` in a column-wise table of `count` entries.
inline uint32_t readDelta(const uint8_t* entry, uint32_t count) {
    return uint32_t(entry[0]) | uint32_t(entry[count]) << 8 | uint32_t(entry[2ull * count]) << 16;
}

struct StreamLocation {
    uint32_t count;
    const uint8_t* data;  // plane 0 of the stream; null when count is 0
};

struct ChannelStreams {
    StreamLocation stream[CHANNEL_STREAMS];
};

// Everything parseImage locates; all pointers point into the image.
struct ImageLayout {
    uint32_t ticksPerQuarter;
    uint32_t songLengthTicks;
    const uint8_t* timingTable;
    uint32_t timingCount;
    ChannelStreams channels[CHANNEL_COUNT];
    const uint8_t* globalParams;
    uint32_t globalParamsSize;
    const uint8_t* patchMap;
    uint32_t patchMapSize;
    const uint8_t* speechBlock;  // first byte after the size field
    uint32_t speechBlockSize;
    const char* speechTexts[SONG_TEXT_SLOTS];  // null for an empty slot
};

enum class ImageBlock : int32_t {
    None,
    Header,
    TimingTable,
    Channel,
    GlobalParams,
    PatchMap,
    SpeechTexts,
};

enum class ImageFault : int32_t {
    None,
    NoImage,             // null pointer
    Truncated,           // a count, size or offset claims bytes past the end of the image
    SizeOutOfRange,      // GlobalParams or PatchMap size negative or above its limit
    TickRateOutOfRange,  // ticksPerQuarter 0 or too large to divide by
    TooManyTexts,        // speech text count above 256
    OutsideBlock,        // a speech text or patch lies outside its block
    TextNotTerminated,   // a speech text has no NUL inside its block
    ValueNotData,        // a stream's running value reaches 128 or more, which is no MIDI data byte
};

// The field whose value is at fault.
enum class ImageField : int32_t {
    None,
    TicksPerQuarter,
    TimingCount,
    NoteCount,
    ProgramCount,
    PitchBendCount,
    ControllerCount,  // index holds the controller number
    BlockSize,
    TextCount,
    TextOffset,  // index holds the text number
    PatchEntry,  // index holds the program number
};

// Why an image was rejected. channel, index and event are -1 where they do not apply.
struct ImageError {
    ImageFault fault;
    ImageBlock block;
    ImageField field;
    int32_t channel;
    int32_t index;
    uint64_t value;      // the count, size or offset read from the field
    uint64_t offset;     // image offset of the field
    uint64_t needed;     // bytes the field claims from where its data starts
    uint64_t available;  // bytes the image (or block) holds from there
    int32_t event;       // ValueNotData: the event's number within its stream
    int32_t plane;       // ValueNotData: 0 for the first value byte, 1 for the second
};

// Checks the image against its length and fills layout. On failure returns
// false and, if error is not null, says why.
bool parseImage(const uint8_t* image, size_t length, ImageLayout& layout, ImageError* error);

// Writes a one-line English description of error into out (always NUL-terminated
// when size > 0). Returns the length of the full description.
size_t describeImageError(const ImageError& error, char* out, size_t size);

}  // namespace kestrune
