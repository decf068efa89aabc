// The presets shipped in the bundle: one per built-in bank, holding the bank with its first program
// edited, so a host lists the bank by name.
#pragma once

#include <string>

namespace kestrune::plugin {

inline constexpr const char* GM_PRESET_URI = "urn:kestrune:lv2:preset:gm";
inline constexpr const char* GM_PRESET_LABEL = "General MIDI bank";

// presets.ttl; `prefixes` heads it.
std::string presetsTtl(const std::string& prefixes);

}  // namespace kestrune::plugin
