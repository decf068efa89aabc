// Writes a patch as the [[patch]] table of a song source, which compiles back to the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "songsrc/param_table.h"

namespace kestrune {

// patch holds the 90 header bytes and its modulation entries. Every parameter is written,
// defaults included; an entry without a destination is written as a comment. A name that is
// not empty is written as the patch's `name`.
std::string patchSource(int program, std::span<const uint8_t> patch, const char* name = "");

// "name = value" lines for the bytes of a parameter table, choices by name.
std::string paramsSource(std::span<const ParamInfo> table, const uint8_t* bytes);

// A string as TOML writes it, control characters escaped.
std::string tomlQuoted(const char* text);

}  // namespace kestrune
