// Reading whole files and replacing files only once their new content is complete.
#include "tools/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/song_error.h"

namespace kestrune {

// Reads in 64 KiB chunks and fails, naming the path, once the collected bytes exceed limit, so a
// file of exactly limit bytes is accepted; a failed open reports errno's text, and an empty file
// gives an empty vector.
std::vector<uint8_t> readWholeFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) failAt(path, 0, std::string("cannot open: ") + std::strerror(errno));
    std::vector<uint8_t> bytes;
    char chunk[65536];
    // The gcount test keeps the last, partial chunk: read reports failure on it but still says how
    // many bytes it stored.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > limit)
            failAt(path, 0, "file is larger than " + std::to_string(limit) + " bytes");
    }
    // bad() tells a real read error apart from the end of file that ends the loop.
    if (in.bad()) failAt(path, 0, "read error");
    return bytes;
}

// Runs write on a fresh temporary beside path, then renames it over path, so path holds either the
// old content or the complete new one; anything thrown by write or the flush closes and deletes
// the temporary and is thrown again.
void replaceFile(const std::string& path, const std::function<void(int fd)>& write) {
    std::string temp = path + ".partial-XXXXXX";
    // mkstemp replaces the trailing XXXXXX of temp in place, which is why it gets temp's own
    // buffer.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        failAt(path, 0, std::string("cannot create a temporary file: ") + std::strerror(errno));
    try {
        write(fd);
        // mkstemp makes the file private; give it the usual permissions of a new file.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        // The content is flushed to disk before the rename gives it the name.
        if (fsync(fd) != 0) failAt(path, 0, std::string("cannot write: ") + std::strerror(errno));
        if (close(fd) != 0) failAt(path, 0, std::string("cannot write: ") + std::strerror(errno));
    } catch (...) {
        close(fd);
        unlink(temp.c_str());
        throw;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink, which may overwrite it.
        const int err = errno;
        unlink(temp.c_str());
        failAt(path, 0, std::string("cannot replace the file: ") + std::strerror(err));
    }
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    replaceFile(path, [&](int fd) {
        size_t done = 0;
        while (done < bytes.size()) {
            // write may store fewer bytes than asked, so the loop carries on from done; EINTR
            // retries, and a zero or failed count stops with errno's text.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failAt(path, 0, std::string("cannot write: ") + std::strerror(errno));
            done += static_cast<size_t>(n);
        }
    });
}

}  // namespace kestrune
