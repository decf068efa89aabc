// What an output path names once its symbolic links are followed, and so how it is to be written.
#include "songsrc/output_target.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "songsrc/song_error.h"

namespace kestrune {

namespace {

// As many links as the kernel follows before it reports a loop.
constexpr int MAX_LINKS = 40;
// The kernel's view of processes, where /dev/stdout and /dev/fd lead.
constexpr const char* PROCESS_FILES = "/proc/";

std::string readLink(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size())
        failAt(path, 0, "cannot read the symbolic link: " + std::string(std::strerror(errno)));
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// The folder of path with every link resolved, or "" when it cannot be resolved.
std::string realFolder(const std::string& path) {
    char* real = realpath(folderOf(path).c_str(), nullptr);
    if (real == nullptr) return "";
    std::string folder = real;
    std::free(real);
    return folder;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

OutputTarget resolveOutput(const std::string& path) {
    OutputTarget t;
    t.path = path;
    for (int hops = 0;; ++hops) {
        if (lstat(t.path.c_str(), &t.existing) != 0) {
            if (errno != ENOENT)
                failAt(path, 0, "cannot reach the file: " + std::string(std::strerror(errno)));
            t.kind = OutputKind::NewFile;
            return t;
        }
        if (!S_ISLNK(t.existing.st_mode)) break;
        if (const std::string folder = realFolder(t.path); folder.starts_with(PROCESS_FILES)) {
            // Its link text may name a pipe or a deleted file: only the kernel can follow it.
            if (stat(t.path.c_str(), &t.existing) != 0)
                failAt(path, 0, "cannot reach the file: " + std::string(std::strerror(errno)));
            if (S_ISDIR(t.existing.st_mode)) failAt(path, 0, "is a folder, not a file");
            // One of our own descriptors (/dev/stdout, /dev/fd/N) is written as the shell opened
            // it, appending where it appends.
            if (folder == "/proc/" + std::to_string(getpid()) + "/fd") {
                t.kind = OutputKind::Descriptor;
                t.descriptor = std::atoi(t.path.substr(t.path.find_last_of('/') + 1).c_str());
                return t;
            }
            if (S_ISREG(t.existing.st_mode))
                failAt(path, 0, "is another process's open file; name the file itself");
            t.kind = OutputKind::Stream;
            return t;
        }
        if (hops == MAX_LINKS) failAt(path, 0, "too many levels of symbolic links");
        const std::string target = readLink(t.path);
        t.path = target.starts_with('/') ? target : folderOf(t.path) + "/" + target;
    }
    const mode_t type = t.existing.st_mode & S_IFMT;
    if (type == S_IFDIR) failAt(path, 0, "is a folder, not a file");
    if (type != S_IFREG) {
        t.kind = OutputKind::Stream;
    } else {
        t.kind = t.existing.st_nlink > 1 ? OutputKind::LinkedFile : OutputKind::ReplaceFile;
    }
    return t;
}

}  // namespace kestrune
