// Read-only views of the song's instrument patches and the program-to-patch map.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/param_layout.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Song-wide parameter bytes: reverb, delay, compressor and cuts.
inline constexpr int GLOBAL_PARAM_COUNT = GlobalParam::COUNT;

struct ModEntry {
    uint8_t source;
    uint8_t amount;
    uint8_t destination;
};

struct Patch {
    static constexpr int VOICE_BYTES = VoiceParam::COUNT;
    static constexpr int CHANNEL_FIRST = VOICE_BYTES;
    static constexpr int CHANNEL_BYTES = ChannelParam::COUNT;
    // Modulation destinations from here on name nothing.
    static constexpr int PARAM_BYTES = CHANNEL_FIRST + CHANNEL_BYTES;
    static constexpr int POLYPHONY = PARAM_BYTES;
    static constexpr int MOD_COUNT = POLYPHONY + 1;
    static constexpr int MOD_ENTRIES = MOD_COUNT + 1;
    static constexpr int MOD_ENTRY_BYTES = 3;  // source, amount, destination

    const uint8_t* bytes;

    uint8_t param(int index) const { return bytes[index]; }
    int polyphony() const { return bytes[POLYPHONY]; }
    int modCount() const { return bytes[MOD_COUNT]; }
    ModEntry mod(int index) const {
        const uint8_t* e = bytes + MOD_ENTRIES + MOD_ENTRY_BYTES * index;
        return ModEntry{e[0], e[1], e[2]};
    }
};

struct PatchMap {
    const uint8_t* block;

    // Entry p is a little-endian offset from the start of the block.
    uint32_t offset(int program) const {
        const uint8_t* e = block + 4 * program;
        return static_cast<uint32_t>(e[0]) | static_cast<uint32_t>(e[1]) << 8 |
               static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[3]) << 24;
    }
    Patch patch(int program) const { return Patch{block + offset(program)}; }
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
