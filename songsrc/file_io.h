// Reading whole files, and writing files so that a failed write leaves what was there.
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

// The output name that means standard output.
inline constexpr const char* STANDARD_OUTPUT_NAME = "-";

// Lets write fill the file path names through a descriptor. Symbolic links are followed to their
// target. A regular file (or a new one) is written to a temporary file in its folder that then
// takes its place, keeping the old file's owner and permissions; one with several hard links gets
// the finished content copied in, so that the links stay. If write throws, the temporary file is
// removed and the file is left as it was. A FIFO, device or socket is written in place and never
// replaced.
void replaceFile(const std::string& path, const std::function<void(int fd)>& write);

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// As replaceFile and writeFileAtomically, but STANDARD_OUTPUT_NAME writes to standard output
// (refused when that is a terminal).
void writeOutput(const std::string& path, const std::function<void(int fd)>& write);
void writeOutputBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of a replaceFile in progress, say so
// on standard error and exit with 128 + the signal number. A signal ignored already stays ignored.
void removePartialFileOnSignal(const char* program);

}  // namespace kestrune
