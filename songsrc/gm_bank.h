// The built-in General MIDI bank: the text of data/banks/gm.toml, compiled into the program.
#pragma once

#include <string_view>

namespace kestrune {

inline constexpr const char* GM_BANK_NAME = "gm";

// The bank's TOML text: [globals], a [[patch]] per program and a [[drum]] per drum group.
std::string_view gmBankText();

}  // namespace kestrune
