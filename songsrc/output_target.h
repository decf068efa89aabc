// What an output path names once its symbolic links are followed, and so how it is to be written.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kestrune {

enum class OutputKind {
    NewFile,      // nothing there yet: created complete under its name
    ReplaceFile,  // a regular file with one name: replaced complete under its name
    LinkedFile,   // a regular file with further hard links: its content rewritten in place
    Stream,       // a FIFO, device or socket: written in place, never replaced
    Descriptor,   // one of this process's descriptors (/dev/stdout): written through it
};

struct OutputTarget {
    std::string path;  // the final file, after every symbolic link
    OutputKind kind = OutputKind::NewFile;
    struct stat existing {};  // valid unless kind is NewFile
    int descriptor = -1;      // for Descriptor
};

// Follows path's symbolic links (a dangling one names the file to create) and describes what is
// found there. Throws SongError naming path for a folder, a link loop or an unreadable path.
OutputTarget resolveOutput(const std::string& path);

// The folder a file of path lives in ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace kestrune
