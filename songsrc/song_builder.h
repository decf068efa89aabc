// Song image writer: turns per-channel event lists into a valid song image (for tools and tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_image.h"

namespace kestrune {

// Events carry absolute ticks. Within one list the builder keeps events of
// equal tick in the order given and sorts the list by tick otherwise.
struct NoteEvent {
    uint32_t tick;
    uint8_t note;
    uint8_t velocity;  // 0 acts as note off
};

// A program change or one controller's value.
struct ValueEvent {
    uint32_t tick;
    uint8_t value;
};

struct BendEvent {
    uint32_t tick;
    uint8_t low;   // low 7 bits of the bend
    uint8_t high;  // high 7 bits
};

struct TempoEvent {
    uint32_t tick;
    uint32_t microsPerQuarter;
    uint8_t numerator = 4;
    uint8_t denominator = 4;  // plain note value (4 = quarter)
    uint8_t third = 8;
};

struct ChannelEvents {
    std::vector<NoteEvent> notes;
    std::vector<ValueEvent> programs;
    std::vector<BendEvent> bends;
    std::vector<ValueEvent> controllers[7];  // controllers 1 to 7 at indices 0 to 6
};

struct SongDescription {
    uint32_t ticksPerQuarter = 128;
    // Stored in the header; when 0 the builder stores the tick of the last event.
    uint32_t songLengthTicks = 0;
    std::vector<TempoEvent> tempo;
    ChannelEvents channels[CHANNEL_COUNT];
    std::vector<uint8_t> globalParams;          // the GlobalParams block's bytes
    std::vector<std::vector<uint8_t>> patches;  // Patch bytes of program p at index p
    std::vector<std::string> speechTexts;       // none: the song has no speech block
};

// Builds the image into `image`. Returns false with a reason in `error` (if not
// null) when the song cannot be stored: a channel with events but no notes, a gap
// of 2^24 ticks or more inside one stream, a block over its size limit, more than
// 256 speech texts or a text containing a NUL byte. The PatchMap holds one offset
// per entry of `patches` followed by the patches in order; an empty patch gets
// offset 0.
bool buildImage(const SongDescription& song, std::vector<uint8_t>& image,
                std::string* error = nullptr);

// A minimal valid patch: all parameter bytes `fill`, polyphony `polyphony`, no
// modulation entries.
std::vector<uint8_t> makePlainPatch(uint8_t fill = 0, uint8_t polyphony = 1);

}  // namespace kestrune
