// Names, ranges and defaults of the patch and global parameter bytes, as a song source writes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "synth/core/patch.h"

namespace kestrune {

inline constexpr uint8_t DEFAULT_POLYPHONY = 8;
inline constexpr int MOD_SOURCE_COUNT = 13;

struct ParamInfo {
    const char* name;  // dotted source name, e.g. "osc1.mode"
    uint8_t defaultValue;
    uint8_t maxValue;  // the least value is always 0
    // Names accepted instead of a number; choice k stands for the value k.
    std::span<const char* const> choices;
};

// Byte k of a Patch (0 to 87) and of GlobalParams (0 to 21).
std::span<const ParamInfo> patchParams();
std::span<const ParamInfo> globalParams();

// Index of a name in a table, or -1. Names compare exactly.
int findParam(std::span<const ParamInfo> table, std::string_view name);
// Value of a choice name (letter case ignored), or -1.
int findChoice(const ParamInfo& param, std::string_view choice);

// Modulation sources by name: velocity, controller1..controller7, env1, env2, lfo1, lfo2, note.
int findModSource(std::string_view name);
// The source name of a modSource byte (12 and above all read the note).
std::string modSourceName(uint8_t source);

// Human-readable value: the choice name where the parameter has one, else the number.
std::string paramValueText(const ParamInfo& param, uint8_t value);

}  // namespace kestrune
