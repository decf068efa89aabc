// Writes a patch as the [[patch]] table of a song source, which compiles back to the same bytes.
#include "songsrc/patch_source.h"

#include <cstdio>

#include "synth/core/patch.h"

namespace kestrune {

std::string tomlQuoted(const char* text) {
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

// bytes must hold at least table.size() bytes, byte i described by table[i]; a byte below its
// choice count is written as the quoted name, any other as its decimal value.
std::string paramsSource(std::span<const ParamInfo> table, const uint8_t* bytes) {
    std::string out;
    for (size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& p = table[i];
        out.append(p.name).append(" = ");
        out += bytes[i] < p.choices.size() ? tomlQuoted(p.choices[bytes[i]])
                                           : std::to_string(bytes[i]);
        out += "\n";
    }
    return out;
}

std::string patchSource(int program, std::span<const uint8_t> patch, const char* name) {
    std::string out = "[[patch]]\nprogram = " + std::to_string(program) + "\n";
    if (name[0] != '\0') out += "name = " + tomlQuoted(name) + "\n";
    out += "polyphony = " + std::to_string(patch[Patch::POLYPHONY]) + "\n";
    out += paramsSource(patchParams(), patch.data());
    const int mods = patch[Patch::MOD_COUNT];
    if (mods == 0) return out;
    out += "mod = [\n";
    for (int m = 0; m < mods; ++m) {
        const ModEntry e = Patch{patch.data()}.mod(m);
        // A destination past the patch table has no name to write, so the entry becomes a comment
        // line and is left out of the mod array.
        if (e.destination >= patchParams().size()) {
            out += "  # an entry from " + modSourceName(e.source) + " to byte " +
                   std::to_string(e.destination) + ", which changes nothing\n";
            continue;
        }
        out += "  { source = " + tomlQuoted(modSourceName(e.source).c_str()) +
               ", amount = " + std::to_string(e.amount) +
               ", destination = " + tomlQuoted(patchParams()[e.destination].name) + " },\n";
    }
    out += "]\n";
    return out;
}

}  // namespace kestrune
