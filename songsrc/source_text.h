// Checks a song source's bytes before the TOML parser sees them: well-formed UTF-8, no control
// characters, and characters beyond ASCII only inside strings and comments.
#pragma once

#include <toml++/toml.h>

#include <string>
#include <string_view>

namespace kestrune {

// The deepest nesting of tables, dotted keys and arrays a song source may have; real sources
// use a handful of levels.
inline constexpr int MAX_SOURCE_NESTING = 64;

// Throws SongError "path:line: what (byte N)" at the first fault.
void checkSourceText(std::string_view text, const std::string& path);

// Checks the text, then parses it. Throws SongError "path:line: what" for bad input.
toml::table parseSourceText(std::string_view text, const std::string& path);

}  // namespace kestrune
