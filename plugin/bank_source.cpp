// Writes a bank as song source text.
#include "plugin/bank_source.h"

#include "song/song_image.h"
#include "songsrc/param_table.h"
#include "songsrc/patch_source.h"
#include "synth/core/patch.h"

namespace kestrune::plugin {

std::string bankToSource(const Bank& bank) {
    std::string out =
        "# A Kestrune bank. To build a song from it, add midi = \"song.mid\" under [song] and run\n"
        "# kestrune-song build on this file.\n[song]\n";
    // Its patches replace the built-in bank's; the drum kits and the MIDI mapping come with it.
    if (bank.generalMidi != 0) out += "bank = \"gm\"\n";
    if (bank.speechCount > 0) {
        out += "speech = [\n";
        for (uint32_t k = 0; k < bank.speechCount; ++k) {
            out.append("  ").append(tomlQuoted(bank.speechText(k))).append(",\n");
        }
        out += "]\n";
    }
    out += "\n[globals]\n";
    out += paramsSource(globalParams(), bank.globals);
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        if (bank.present[p] == 0) continue;
        const uint8_t* patch = bank.slot(p);
        out.append("\n").append(patchSource(
            p, {patch, PATCH_HEADER_BYTES + Patch::MOD_ENTRY_BYTES * patch[Patch::MOD_COUNT]},
            bank.names[p]));
    }
    return out;
}

}  // namespace kestrune::plugin
