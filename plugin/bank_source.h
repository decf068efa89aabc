// Writes a bank as the song source text that the song compiler reads back into the same bank.
#pragma once

#include <string>

#include "plugin/bank.h"

namespace kestrune::plugin {

// Every parameter is written, defaults included, so a saved bank keeps its sound even if a
// default changes. Programs without a patch of their own are left out.
std::string bankToSource(const Bank& bank);

}  // namespace kestrune::plugin
