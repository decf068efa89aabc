// Port numbers, symbols and URIs of the instrument, shared by the plugin, its description generator
// and the test host.
#pragma once

#include <cstdint>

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

enum Port : uint32_t {
    CONTROL_IN = 0,  // MIDI and patch messages
    NOTIFY_OUT = 1,  // patch messages to the host
    AUDIO_LEFT = 2,
    AUDIO_RIGHT = 3,
    EDIT_PROGRAM = 4,  // which program the patch parameters edit
    // On: the engine renders at the player's rate and is resampled to the host's.
    PLAYER_RATE_PORT = 5,
    LATENCY_PORT = 6,  // output: frames of delay added
    PORT_COUNT = 7,
};
inline constexpr uint8_t MAX_POLYPHONY = 64;
inline constexpr int PROGRAM_COUNT = 128;

}  // namespace kestrune::plugin
