// Decodes a song image into a description, and finds what would make it unsafe to play.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "songsrc/song_builder.h"

namespace kestrune {

struct ChannelInfo {
    uint32_t noteOns = 0;
    uint32_t noteOffs = 0;  // note-ons with velocity 0
    uint32_t pitchBends = 0;
    std::array<uint32_t, 7> controllers{};
    std::vector<ValueEvent> programChanges;
    uint32_t firstNoteTick = 0;
    uint32_t lastTick = 0;
};

struct ModInfo {
    uint8_t source;
    uint8_t amount;
    uint8_t destination;
};

struct PatchInfo {
    int program = 0;
    uint32_t offset = 0;
    int polyphony = 0;
    std::vector<ModInfo> mods;
    std::vector<uint8_t> params;  // the 88 parameter bytes
    std::string problem;          // empty when the patch lies whole inside the block
};

struct SongInfo {
    uint32_t imageBytes = 0;
    uint32_t ticksPerQuarter = 0;
    uint32_t songLengthTicks = 0;
    uint32_t lastEventTick = 0;
    std::vector<TempoEvent> timing;  // absolute ticks
    std::array<ChannelInfo, 16> channels;
    std::array<bool, 16> hasNotes{};
    std::vector<PatchInfo> patches;  // every program the song selects, and program 0
    uint32_t globalParamsSize = 0;
    std::vector<uint8_t> globals;  // 22 bytes, zero-padded like the player does
    uint32_t patchMapSize = 0;
    uint32_t speechBlockSize = 0;
    std::vector<std::string> speechTexts;  // empty: none (the player's default text is used)
    uint32_t firstEventTick = 0;           // playback starts here, whatever its tick
    // The longest interval between event ticks, as ticks x microseconds per quarter.
    uint64_t longestInterval = 0;
    double lengthSeconds = 0.0;  // from the first event to the last, through the tempo map
    bool tickOverflow = false;   // an event lies beyond the sequencer's 32-bit tick count
    // Why playing this image could go wrong (a patch outside its block, a byte out of range).
    std::vector<std::string> problems;
};

// Throws SongError "name: reason" when the image is rejected by the bounds-checked reader.
SongInfo describeSong(const uint8_t* image, size_t length, const std::string& name);

// Seconds from tick 0 to tick, through the tempo map.
double tickSeconds(const SongInfo& info, uint32_t tick);

// How many programs the PatchMap block's offset table holds.
uint32_t patchEntryCount(const uint8_t* patchMap, uint32_t size);

// The bytes of program's patch (header and modulation entries). Throws SongError naming name when
// the image is refused or has no whole patch for the program.
std::vector<uint8_t> patchBytes(const uint8_t* image, size_t length, const std::string& name,
                                int program);

}  // namespace kestrune
