// Reading whole files on Windows. The writing half of file_io.h serves the song tool only, which
// is not built there.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "songsrc/file_io.h"
#include "songsrc/song_error.h"

namespace kestrune {

std::vector<uint8_t> readWholeFile(const std::string& path, size_t limit) {
    if (path.empty()) throw SongError("the file name is empty");
    // The same reading of the name as the source's file references get (file_reference.cpp).
    const std::filesystem::path name(path);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(name, ec);
    if (ec || !std::filesystem::exists(status))
        failAt(path, 0, "cannot open: " + (ec ? ec.message() : std::string("no such file")));
    // A folder or a device is never a song: reading one could fail late or never end.
    if (std::filesystem::is_directory(status)) failAt(path, 0, "is a folder, not a file");
    if (!std::filesystem::is_regular_file(status)) failAt(path, 0, "is not a regular file");
    std::FILE* file = _wfopen(name.c_str(), L"rb");
    if (file == nullptr) failAt(path, 0, std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        std::FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{file};
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > limit)
            failAt(path, 0, "file is larger than " + std::to_string(limit) + " bytes");
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file)) failAt(path, 0, "cannot read");
    return bytes;
}

}  // namespace kestrune
