// Checks a song source's bytes before the TOML parser sees them: well-formed UTF-8, no control
// characters, and characters beyond ASCII only inside strings and comments.
#pragma once

#include <toml++/toml.h>

#include <string>
#include <string_view>

namespace kestrune {

// Throws SongError "path:line: what (byte N)" at the first fault.
void checkSourceText(std::string_view text, const std::string& path);

// Checks the text, then parses it. Throws SongError "path:line: what" for bad input.
toml::table parseSourceText(std::string_view text, const std::string& path);

}  // namespace kestrune
