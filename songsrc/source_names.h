// The names a song source may use for parameters, modulation sources and drum groups, as lists.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "songsrc/param_table.h"

namespace kestrune {

std::vector<std::string_view> paramNames(std::span<const ParamInfo> table);
std::vector<std::string_view> modSourceNames();
std::vector<std::string_view> drumGroupNames();

}  // namespace kestrune
