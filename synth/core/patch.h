// Read-only views of the song's instrument patches and the program-to-patch map.
#pragma once

#include <cstdint>

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Song-wide parameter bytes: reverb, delay, compressor and cuts.
inline constexpr int GLOBAL_PARAM_COUNT = 22;

struct ModEntry {
    uint8_t source;
    uint8_t amount;
    uint8_t destination;
};

struct Patch {
    static constexpr int VOICE_BYTES = 59;
    static constexpr int CHANNEL_FIRST = 59;
    static constexpr int CHANNEL_BYTES = 29;
    static constexpr int PARAM_BYTES = 88;  // destinations from here on name nothing
    static constexpr int POLYPHONY = 88;
    static constexpr int MOD_COUNT = 89;
    static constexpr int MOD_ENTRIES = 90;

    const uint8_t* bytes;

    uint8_t param(int index) const { return bytes[index]; }
    int polyphony() const { return bytes[POLYPHONY]; }
    int modCount() const { return bytes[MOD_COUNT]; }
    ModEntry mod(int index) const {
        const uint8_t* e = bytes + MOD_ENTRIES + 3 * index;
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
