// Suggests the known name nearest to a misspelt one, for "did you mean" in messages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// " (did you mean \"name\"?)" for the closest of known within a few edits (letter case
// ignored), or an empty string when none is close.
std::string didYouMean(std::string_view name, std::span<const std::string_view> known);
std::string didYouMean(std::string_view name, std::span<const char* const> known);

}  // namespace kestrune
