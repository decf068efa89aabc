// Writes a bank as song source text.
#include "plugin/bank_source.h"

#include <cstdio>
#include <span>

#include "songsrc/param_table.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

namespace {

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += *c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

std::string value(const ParamInfo& p, uint8_t v) {
    if (v < p.choices.size()) return quoted(p.choices[v]);
    return std::to_string(v);
}

void writeParams(std::string& out, std::span<const ParamInfo> table, const uint8_t* bytes) {
    for (size_t i = 0; i < table.size(); ++i) {
        out += std::string(table[i].name) + " = " + value(table[i], bytes[i]) + "\n";
    }
}

void writePatch(std::string& out, int program, const uint8_t* patch, const char* name) {
    out += "\n[[patch]]\nprogram = " + std::to_string(program) + "\n";
    if (name[0] != '\0') out += "name = " + quoted(name) + "\n";
    out += "polyphony = " + std::to_string(patch[Patch::POLYPHONY]) + "\n";
    writeParams(out, patchParams(), patch);
    const int mods = patch[Patch::MOD_COUNT];
    if (mods == 0) return;
    out += "mod = [\n";
    for (int m = 0; m < mods; ++m) {
        const uint8_t* e = patch + Patch::MOD_ENTRIES + 3 * m;
        out += "  { source = " + quoted(modSourceName(e[0]).c_str()) +
               ", amount = " + std::to_string(e[1]) +
               ", destination = " + quoted(patchParams()[e[2]].name) + " },\n";
    }
    out += "]\n";
}

}  // namespace

std::string bankToSource(const Bank& bank) {
    std::string out =
        "# A Kestrune bank. To build a song from it, add midi = \"song.mid\" under [song] and run\n"
        "# kestrune-song build on this file.\n[song]\n";
    // Its patches replace the built-in bank's; the drum kits and the MIDI mapping come with it.
    if (bank.generalMidi != 0) out += "bank = \"gm\"\n";
    if (bank.speechCount > 0) {
        out += "speech = [\n";
        for (uint32_t k = 0; k < bank.speechCount; ++k) {
            out += "  " + quoted(bank.speechText(k)) + ",\n";
        }
        out += "]\n";
    }
    out += "\n[globals]\n";
    writeParams(out, globalParams(), bank.globals);
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        if (bank.present[p] != 0) writePatch(out, p, bank.slot(p), bank.names[p]);
    }
    return out;
}

}  // namespace kestrune::plugin
