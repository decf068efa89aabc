// Reading whole files and replacing files only once their new content is complete.
#include "songsrc/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "songsrc/ignored_signal.h"
#include "songsrc/song_error.h"

namespace kestrune {

namespace {

// The temporary file a signal handler must remove; empty when none. Written only while the
// signals are blocked, so the handler never sees half a name.
char partialPath[4096];
char programName[64] = "kestrune-song";

void onSignal(int sig) {
    auto say = [](const char* s) { (void)!::write(STDERR_FILENO, s, std::strlen(s)); };
    if (partialPath[0] != '\0') {
        unlink(partialPath);
        say(programName);
        say(": interrupted; removed the unfinished ");
        say(partialPath);
        say("\n");
    }
    _exit(128 + sig);
}

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct SignalBlock {
    sigset_t old;
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : HANDLED_SIGNALS) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Callers block the signals around it.
void setPartialPath(const std::string& path) {
    const size_t n = path.size() < sizeof partialPath ? path.size() : 0;
    std::memcpy(partialPath, path.data(), n);
    partialPath[n] = '\0';
}

std::string errorText(int err) {
    return std::strerror(err);
}

}  // namespace

void removePartialFileOnSignal(const char* program) {
    std::snprintf(programName, sizeof programName, "%s", program);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : HANDLED_SIGNALS) sigaddset(&action.sa_mask, s);
    for (const int s : HANDLED_SIGNALS) {
        if (!signalIgnored(s)) sigaction(s, &action, nullptr);
    }
}

std::vector<uint8_t> readWholeFile(const std::string& path, size_t limit) {
    if (path.empty()) throw SongError("the file name is empty");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) failAt(path, 0, "cannot open: " + errorText(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) failAt(path, 0, "cannot read: " + errorText(errno));
    // A folder, a pipe or a device is never a song: reading one could fail late or never end.
    if (S_ISDIR(st.st_mode)) failAt(path, 0, "is a folder, not a file");
    if (!S_ISREG(st.st_mode)) failAt(path, 0, "is not a regular file");
    if (static_cast<uint64_t>(st.st_size) > limit)
        failAt(path, 0, "file is larger than " + std::to_string(limit) + " bytes");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failAt(path, 0, "cannot read: " + errorText(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > limit)
            failAt(path, 0, "file is larger than " + std::to_string(limit) + " bytes");
    }
    return bytes;
}

void replaceFile(const std::string& path, const std::function<void(int fd)>& write) {
    if (path.empty()) throw SongError("the output file name is empty");
    std::string temp = path + ".partial-XXXXXX";
    int fd = -1;
    {
        // Created and registered under blocked signals, so an interrupt cannot leave it behind.
        const SignalBlock block;
        fd = mkstemp(temp.data());
        if (fd >= 0) setPartialPath(temp);
    }
    if (fd < 0) failAt(path, 0, "cannot create the file: " + errorText(errno));
    try {
        write(fd);
        // mkstemp makes the file private; give it the usual permissions of a new file.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        if (fsync(fd) != 0) failAt(path, 0, "cannot write: " + errorText(errno));
        if (close(fd) != 0) failAt(path, 0, "cannot write: " + errorText(errno));
    } catch (...) {
        const SignalBlock block;
        close(fd);
        unlink(temp.c_str());
        setPartialPath("");
        throw;
    }
    const SignalBlock block;
    const int renamed = std::rename(temp.c_str(), path.c_str());
    const int err = errno;
    if (renamed != 0) unlink(temp.c_str());
    setPartialPath("");
    if (renamed != 0) failAt(path, 0, "cannot replace the file: " + errorText(err));
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    replaceFile(path, [&](int fd) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failAt(path, 0, "cannot write: " + errorText(errno));
            done += static_cast<size_t>(n);
        }
    });
}

}  // namespace kestrune
