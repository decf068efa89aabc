// The instrument's parameters: names, ranges, and their values in a bank.
#include "plugin/parameters.h"

#include <algorithm>

namespace kestrune::plugin {

namespace {

// "osc1.mode" becomes "osc1_mode"; song-wide parameters take the prefix "song_", since some of
// their names repeat a channel's.
std::string symbolOf(const char* name, bool songWide) {
    std::string symbol = songWide ? "song_" : "";
    for (const char* c = name; *c != '\0'; ++c) symbol += *c == '.' ? '_' : *c;
    return symbol;
}

}  // namespace

ParamRange paramRange(int param) {
    if (param == Patch::POLYPHONY) return {1, MAX_POLYPHONY};
    if (isSongWide(param)) return {0, globalParams()[param - PATCH_PARAM_COUNT].maxValue};
    return {0, patchParams()[param].maxValue};
}

ParamText paramText(int param) {
    ParamText t;
    if (param == Patch::POLYPHONY) {
        t.symbol = t.label = "polyphony";
    } else if (isSongWide(param)) {
        const ParamInfo& p = globalParams()[param - PATCH_PARAM_COUNT];
        t.symbol = symbolOf(p.name, true);
        // The prefix keeps it apart from a channel's parameter of the same name.
        t.label = std::string("song ") + p.name;
        t.choices = p.choices;
    } else {
        const ParamInfo& p = patchParams()[param];
        t.symbol = symbolOf(p.name, false);
        t.label = p.name;
        t.choices = p.choices;
    }
    t.uri = PARAM_URI_PREFIX + t.symbol;
    return t;
}

int paramBySymbol(std::string_view symbol) {
    for (int p = 0; p < PARAM_COUNT; ++p) {
        if (paramText(p).symbol == symbol) return p;
    }
    return -1;
}

void paramValues(const Bank& bank, int program, uint8_t values[PARAM_COUNT]) {
    std::copy_n(bank.patch(program), PATCH_PARAM_COUNT, values);
    std::copy_n(bank.globals, GLOBAL_PARAM_COUNT, values + PATCH_PARAM_COUNT);
}

void publishedDefaults(uint8_t values[PARAM_COUNT]) {
    paramValues(*defaultBank(), 0, values);
}

bool writeParam(Bank& bank, int program, int param, uint8_t value) {
    if (isSongWide(param)) return bank.setGlobal(param - PATCH_PARAM_COUNT, value);
    bank.setPatchByte(program, param, value);
    return false;
}

}  // namespace kestrune::plugin
