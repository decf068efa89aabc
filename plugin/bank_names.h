// Program names of a bank: read from its source text, so that a saved bank keeps them.
#pragma once

#include <string_view>

#include "plugin/bank.h"

namespace kestrune::plugin {

// Sets the names the source gives its programs: the built-in bank's when it names bank = "gm",
// then each [[patch]]'s own (a patch without a name replaces the name with none); and marks a
// bank built on the built-in one. Text that does not parse leaves the bank as it is; it has been
// compiled before, so it does.
void readProgramNames(std::string_view source, Bank& bank);

// Stores a name, cut to the bytes a bank holds without splitting a character.
void setProgramName(Bank& bank, int program, std::string_view name);

}  // namespace kestrune::plugin
