// What each patch and global parameter does, with its unit where it has one, for `params`.
#pragma once

#include <string>

namespace kestrune {

// The meaning of patch byte index (0 to 87) and of global byte index (0 to 21).
const char* patchParamMeaning(int index);
const char* globalParamMeaning(int index);

// `params`: every parameter with its range, default, choices and meaning.
std::string paramsTable();
// `params --toml`: a [[patch]] and a [globals] table that set every key to its default.
std::string paramsToml();

}  // namespace kestrune
