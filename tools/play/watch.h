// Notices edits to a song's files by their modification times and sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune {

struct FileStamp {
    bool exists = false;
    std::filesystem::file_time_type modified{};
    uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path);

// Polled: an edit counts once the files have looked the same on two polls in a row, so a
// file still being written is not read half done.
class FileWatch {
  public:
    // Watches paths from their present state on.
    void reset(const std::vector<std::string>& paths);
    // True once after the files changed and then held still for one poll.
    bool settledChange();

  private:
    std::vector<std::string> paths_;
    std::vector<FileStamp> known_;  // as last built
    std::vector<FileStamp> seen_;   // as at the last poll
};

}  // namespace kestrune
