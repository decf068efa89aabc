// Reading whole files, and writing files so that a failed write leaves what was there.
#include "songsrc/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "songsrc/ignored_signal.h"
#include "songsrc/output_target.h"
#include "songsrc/song_error.h"

namespace kestrune {

namespace {

// The temporary file a signal handler must remove; empty when none. Written only while the
// signals are blocked, so the handler never sees half a name.
char partialPath[4096];
// The file it was to become, for the message.
char partialTarget[4096];
char programName[64] = "kestrune-song";

void onSignal(int sig) {
    auto say = [](const char* s) { (void)!::write(STDERR_FILENO, s, std::strlen(s)); };
    if (partialPath[0] != '\0') {
        unlink(partialPath);
        say(programName);
        say(": interrupted; removed the unfinished ");
        say(partialTarget);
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
void copyName(char (&to)[4096], const std::string& name) {
    const size_t n = name.size() < sizeof to ? name.size() : 0;
    std::memcpy(to, name.data(), n);
    to[n] = '\0';
}

void setPartialPath(const std::string& path, const std::string& target = "") {
    copyName(partialTarget, target);
    copyName(partialPath, path);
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

namespace {

int openRetrying(const char* path, int flags) {
    for (;;) {
        const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

void writeAll(int fd, const uint8_t* data, size_t size, const std::string& path) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failAt(path, 0, "cannot write: " + errorText(errno));
        done += static_cast<size_t>(n);
    }
}

// A FIFO, device or socket is written as it is: replacing it would destroy it. So is what one of
// our own descriptors leads to.
void writeInPlace(const OutputTarget& t, const std::string& path,
                  const std::function<void(int fd)>& write) {
    if (t.kind == OutputKind::Descriptor) return write(t.descriptor);
    const int fd = openRetrying(t.path.c_str(), O_WRONLY);
    if (fd < 0) failAt(path, 0, "cannot open for writing: " + errorText(errno));
    try {
        write(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) failAt(path, 0, "cannot write: " + errorText(errno));
}

// The new file takes the old one's owner and permissions, or those of any new file.
void giveModeOf(int fd, const OutputTarget& t) {
    if (t.kind == OutputKind::NewFile) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        return;
    }
    mode_t mode = t.existing.st_mode & 0777;
    // A file that cannot keep its group must not open its group's rights to another group.
    if (fchown(fd, t.existing.st_uid, t.existing.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), t.existing.st_gid) != 0)
        mode &= 0700;
    fchmod(fd, mode);
}

// Copies the finished temporary file over the content of a file with several names, which keeps
// every name pointing at it.
void copyInto(int from, const OutputTarget& t, const std::string& path) {
    if (lseek(from, 0, SEEK_SET) != 0) failAt(path, 0, "cannot read back: " + errorText(errno));
    const int to = openRetrying(t.path.c_str(), O_WRONLY | O_TRUNC);
    if (to < 0) failAt(path, 0, "cannot open for writing: " + errorText(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{to};
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failAt(path, 0, "cannot read back: " + errorText(errno));
        if (n == 0) break;
        writeAll(to, chunk, static_cast<size_t>(n), path);
    }
    if (fsync(to) != 0) failAt(path, 0, "cannot write: " + errorText(errno));
}

}  // namespace

void replaceFile(const std::string& path, const std::function<void(int fd)>& write) {
    if (path.empty()) throw SongError("the output file name is empty");
    const OutputTarget target = resolveOutput(path);
    if (target.kind == OutputKind::Stream || target.kind == OutputKind::Descriptor)
        return writeInPlace(target, path, write);
    // A short name of its own, so that an output name at the length limit still has a temporary.
    std::string temp = folderOf(target.path) + "/.kestrune-XXXXXX";
    int fd = -1;
    {
        // Created and registered under blocked signals, so an interrupt cannot leave it behind.
        const SignalBlock block;
        fd = mkstemp(temp.data());
        if (fd >= 0) setPartialPath(temp, path);
    }
    if (fd < 0) failAt(path, 0, "cannot create the file: " + errorText(errno));
    try {
        write(fd);
        giveModeOf(fd, target);
        if (fsync(fd) != 0) failAt(path, 0, "cannot write: " + errorText(errno));
        if (target.kind == OutputKind::LinkedFile) copyInto(fd, target, path);
        if (close(fd) != 0) failAt(path, 0, "cannot write: " + errorText(errno));
    } catch (...) {
        const SignalBlock block;
        close(fd);
        unlink(temp.c_str());
        setPartialPath("");
        throw;
    }
    const SignalBlock block;
    if (target.kind == OutputKind::LinkedFile) {
        unlink(temp.c_str());
        setPartialPath("");
        return;
    }
    const int renamed = std::rename(temp.c_str(), target.path.c_str());
    const int err = errno;
    if (renamed != 0) unlink(temp.c_str());
    setPartialPath("");
    if (renamed != 0) failAt(path, 0, "cannot replace the file: " + errorText(err));
}

void writeOutput(const std::string& path, const std::function<void(int fd)>& write) {
    if (path == STANDARD_OUTPUT_NAME) {
        // Binary data would garble the terminal and could drive it with control sequences.
        if (isatty(STDOUT_FILENO) != 0)
            failAt(path, 0, "standard output is a terminal; send it to a file or a pipe");
        return write(STDOUT_FILENO);
    }
    replaceFile(path, write);
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    replaceFile(path, [&](int fd) { writeAll(fd, bytes.data(), bytes.size(), path); });
}

void writeOutputBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeOutput(path, [&](int fd) { writeAll(fd, bytes.data(), bytes.size(), path); });
}

}  // namespace kestrune
