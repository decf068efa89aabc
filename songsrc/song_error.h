// The error the song tool reports for bad input: a message that names the file and what is wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

struct SongError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "file:line: what", or "file: what" when line is 0.
[[noreturn]] inline void failAt(const std::string& file, int line, const std::string& what) {
    std::string message = file;
    if (line > 0) message.append(":").append(std::to_string(line));
    message.append(": ").append(what);
    throw SongError(message);
}

}  // namespace kestrune
