// The instrument's parameters: the edited program's patch bytes and polyphony and the song-wide
// settings, which hosts read and set as LV2 patch parameters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plugin/bank.h"
#include "songsrc/param_table.h"

namespace kestrune::plugin {

// Parameter k below PATCH_PARAM_COUNT is byte k of the edited program's patch, the last of them
// its polyphony; the song-wide settings follow in their own order.
inline constexpr int PATCH_PARAM_COUNT = Patch::POLYPHONY + 1;
inline constexpr int PARAM_COUNT = PATCH_PARAM_COUNT + GLOBAL_PARAM_COUNT;
inline constexpr const char* PARAM_URI_PREFIX = "urn:kestrune:lv2:param:";

struct ParamRange {
    uint8_t low;
    uint8_t high;
};

ParamRange paramRange(int param);
inline bool isSongWide(int param) {
    return param >= PATCH_PARAM_COUNT;
}

struct ParamText {
    std::string symbol;                    // "filter1_cutoff", "song_reverb_decayTime"
    std::string label;                     // "filter1.cutoff", "song reverb.decayTime"
    std::string uri;                       // the symbol after PARAM_URI_PREFIX
    std::span<const char* const> choices;  // menu entries, value k the k-th
};

// Builds strings: not for the audio thread.
ParamText paramText(int param);
// The parameter with a symbol, or -1.
int paramBySymbol(std::string_view symbol);

// What the parameters stand for while `program` is edited: its patch (its own or the one it
// follows), its polyphony and the song-wide settings.
void paramValues(const Bank& bank, int program, uint8_t values[PARAM_COUNT]);

// The defaults the description publishes: the built-in bank's program 0.
void publishedDefaults(uint8_t values[PARAM_COUNT]);

// Writes `value` into the bank with `program` edited; true if a song-wide setting changed (which
// the engine then needs again). The caller brackets edits for concurrent snapshots.
bool writeParam(Bank& bank, int program, int param, uint8_t value);

}  // namespace kestrune::plugin
