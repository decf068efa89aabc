// Notices edits to a song's files by their modification times and sizes.
#include "tools/play/watch.h"

namespace kestrune {

FileStamp stampOf(const std::string& path) {
    std::error_code error;
    FileStamp s;
    s.modified = std::filesystem::last_write_time(path, error);
    if (error) return FileStamp{};
    s.size = std::filesystem::file_size(path, error);
    if (error) return FileStamp{};
    s.exists = true;
    return s;
}

void FileWatch::reset(const std::vector<std::string>& paths) {
    paths_ = paths;
    known_.clear();
    for (const std::string& p : paths_) known_.push_back(stampOf(p));
    seen_ = known_;
}

bool FileWatch::settledChange() {
    std::vector<FileStamp> now;
    for (const std::string& p : paths_) now.push_back(stampOf(p));
    const bool still = now == seen_;
    seen_ = now;
    if (!still || now == known_) return false;
    // Whatever the rebuild makes of it, this state has been dealt with.
    known_ = now;
    return true;
}

}  // namespace kestrune
