// Reading whole files and replacing files only once their new content is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// Throws SongError naming path when the file cannot be read, is not a regular file or exceeds
// limit bytes.
std::vector<uint8_t> readWholeFile(const std::string& path, size_t limit);

// Creates a temporary file next to path, lets write fill it through its descriptor, and renames
// it over path. If write throws, the temporary file is removed and path is left as it was.
void replaceFile(const std::string& path, const std::function<void(int fd)>& write);

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a replaceFile in progress, say so
// on standard error and exit with 128 + the signal number. A signal ignored already stays ignored.
void removePartialFileOnSignal(const char* program);

}  // namespace kestrune
