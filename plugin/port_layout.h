// Port numbers, symbols and URIs of the instrument, shared by the plugin, its description generator
// and the test host.
#pragma once

#include <cstdint>
#include <string>

#include "kestrune/engine_limits.h"
#include "songsrc/param_table.h"

namespace kestrune::plugin {

inline constexpr const char* PLUGIN_URI = "urn:kestrune:lv2:instrument";
// The file-path parameter that loads a bank from a song source or a song image.
inline constexpr const char* BANK_FILE_URI = "urn:kestrune:lv2:bankFile";
// The file-path parameter that writes the edited bank as a song source to the file given.
inline constexpr const char* EXPORT_FILE_URI = "urn:kestrune:lv2:exportBankFile";
// The state key under which the edited bank is saved as song source text.
inline constexpr const char* BANK_SOURCE_URI = "urn:kestrune:lv2:bankSource";
inline constexpr const char* EDITED_GROUP_URI = "urn:kestrune:lv2:editedProgram";
inline constexpr const char* SONG_GROUP_URI = "urn:kestrune:lv2:songWide";

enum Port : uint32_t {
    CONTROL_IN = 0,  // MIDI and patch messages
    NOTIFY_OUT = 1,  // patch messages to the host
    AUDIO_LEFT = 2,
    AUDIO_RIGHT = 3,
    EDIT_PROGRAM = 4,  // which program the parameter ports edit
    POLYPHONY = 5,
    FIRST_PATCH_PARAM = 6,
};
inline constexpr uint32_t FIRST_GLOBAL_PARAM = FIRST_PATCH_PARAM + Patch::PARAM_BYTES;
inline constexpr uint32_t PARAM_END = FIRST_GLOBAL_PARAM + GLOBAL_PARAM_COUNT;
// On: the engine renders at the player's rate and is resampled to the host's.
inline constexpr uint32_t PLAYER_RATE_PORT = PARAM_END;
inline constexpr uint32_t LATENCY_PORT = PARAM_END + 1;  // output: frames of delay added
inline constexpr uint32_t PORT_COUNT = PARAM_END + 2;
inline constexpr uint8_t MAX_POLYPHONY = 64;
inline constexpr int PROGRAM_COUNT = 128;

// A port symbol from a dotted parameter name: "osc1.mode" becomes "osc1_mode"; song-wide
// parameters take the prefix "song_", since some of their names repeat a channel's.
inline std::string portSymbol(const char* name, bool songWide) {
    std::string symbol = songWide ? "song_" : "";
    for (const char* c = name; *c != '\0'; ++c) symbol += *c == '.' ? '_' : *c;
    return symbol;
}

// A song-wide parameter's port name; the prefix keeps it apart from a channel's of the same name.
inline std::string songWideName(const char* name) {
    return std::string("song ") + name;
}

}  // namespace kestrune::plugin
