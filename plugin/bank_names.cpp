// Program names of a bank, from its source text.
#include "plugin/bank_names.h"

#include <toml++/toml.h>

#include <cstring>

#include "songsrc/gm_bank.h"

namespace kestrune::plugin {

namespace {

void readPatchNames(const toml::table& root, Bank& bank) {
    const toml::array* patches = root["patch"].as_array();
    if (patches == nullptr) return;
    for (const toml::node& n : *patches) {
        const toml::table* t = n.as_table();
        if (t == nullptr) continue;
        const std::optional<int64_t> program = (*t)["program"].value<int64_t>();
        if (!program || *program < 0 || *program >= PROGRAM_COUNT) continue;
        const std::optional<std::string_view> name = (*t)["name"].value<std::string_view>();
        setProgramName(bank, static_cast<int>(*program), name.value_or(""));
    }
}

}  // namespace

void setProgramName(Bank& bank, int program, std::string_view name) {
    size_t n = std::min(name.size(), PROGRAM_NAME_BYTES - 1);
    // Back to the start of a UTF-8 sequence, so the saved text stays valid.
    if (n < name.size()) {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(bank.names[program], name.data(), n);
    bank.names[program][n] = '\0';
}

void readProgramNames(std::string_view source, Bank& bank) {
    try {
        const toml::table root = toml::parse(source);
        if (root["song"]["bank"].value<std::string_view>() == GM_BANK_NAME) {
            bank.generalMidi = 1;
            readPatchNames(toml::parse(gmBankText()), bank);
        }
        readPatchNames(root, bank);
    } catch (const toml::parse_error&) {
        // Names are a courtesy; the bank itself came from the compiler.
    }
}

}  // namespace kestrune::plugin
