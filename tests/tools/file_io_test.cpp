// Writing outputs: regular files replaced whole, links followed, FIFOs and devices written in
// place.
#include "songsrc/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "tool_fixture.h"
#include "songsrc/song_error.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// The four bytes most tests write, read back as "new\n".
const std::vector<uint8_t> NEW_TEXT = {'n', 'e', 'w', '\n'};

std::string text(const std::string& path) {
    const std::vector<uint8_t> b = test::readBytes(path);
    return std::string(b.begin(), b.end());
}

// Uses lstat by default, so a symbolic link reports itself; follow uses stat and reports the
// target.
struct stat statOf(const std::string& path, bool follow = false) {
    struct stat st {};
    EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Only the written files: no temporary file is left behind.
size_t entries(const ScratchDir& dir) {
    size_t n = 0;
    // Counts every entry of any type, so a leftover temporary file of any name would raise the
    // count.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++n;
    return n;
}

// Each mode is set on an existing file before the write. Afterwards the mode must match but the
// inode must differ: the file was swapped in under its name rather than overwritten.
TEST(FileIo, ARegularFileIsReplacedKeepingItsPermissions) {
    for (const mode_t mode : {0600, 0640, 0644, 0755}) {
        ScratchDir dir;
        const std::string path = dir.write("out.toml", "old\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        const ino_t before = statOf(path).st_ino;
        writeFileAtomically(path, NEW_TEXT);
        EXPECT_EQ(text(path), "new\n");
        EXPECT_EQ(statOf(path).st_mode & 0777, mode) << std::oct << mode;
        EXPECT_NE(statOf(path).st_ino, before) << "replaced, not rewritten";
        EXPECT_EQ(entries(dir), 1u);
    }
}

TEST(FileIo, ANewFileGetsTheUsualPermissions) {
    ScratchDir dir;
    // umask 022 holds only around the call and is then restored. The expected 0644 equals 0666
    // masked by 022.
    const mode_t mask = umask(022);
    writeFileAtomically(dir.file("new.toml"), NEW_TEXT);
    umask(mask);
    EXPECT_EQ(statOf(dir.file("new.toml")).st_mode & 0777, 0644u);
}

TEST(FileIo, SymbolicLinksAreFollowedToTheirTarget) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path / "sub");
    const std::string target = dir.write("sub/target.wav", "old\n");
    // A relative link, a link to that link, and a dangling link whose target is created.
    ASSERT_EQ(symlink("sub/target.wav", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("link", dir.file("link2").c_str()), 0);
    ASSERT_EQ(symlink("sub/missing.wav", dir.file("dangling").c_str()), 0);
    // Writing through link2 goes link2 → link → sub/target.wav. Both links must stay links
    // afterwards.
    writeFileAtomically(dir.file("link2"), NEW_TEXT);
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("link")).st_mode));
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("link2")).st_mode));
    EXPECT_EQ(text(target), "new\n");
    // The dangling link's target does not exist yet, so the write must create sub/missing.wav.
    writeFileAtomically(dir.file("dangling"), NEW_TEXT);
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("dangling")).st_mode));
    EXPECT_EQ(text(dir.file("sub/missing.wav")), "new\n");

    // A link to itself never resolves, so the write must throw SongError.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    EXPECT_THROW(writeFileAtomically(dir.file("loop"), NEW_TEXT), SongError);
}

// Swapping in a new file would split a.toml from b.toml. Instead b.toml must show the new text,
// the link count must stay 2, and mode 0600 must be kept.
TEST(FileIo, AFileWithSeveralHardLinksIsRewrittenSoTheLinksStay) {
    ScratchDir dir;
    const std::string path = dir.write("a.toml", "old text\n");
    ASSERT_EQ(link(path.c_str(), dir.file("b.toml").c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    writeFileAtomically(path, NEW_TEXT);
    EXPECT_EQ(text(dir.file("b.toml")), "new\n");
    EXPECT_EQ(statOf(path).st_nlink, 2u);
    EXPECT_EQ(statOf(path).st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir), 2u);
}

TEST(FileIo, AFifoIsWrittenInPlace) {
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the reader starts on another
    // thread before the write.
    auto reader = std::async(std::launch::async, [&] { return text(fifo); });
    writeFileAtomically(fifo, NEW_TEXT);
    EXPECT_EQ(reader.get(), "new\n");
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(entries(dir), 1u);
}

TEST(FileIo, ADeviceIsWrittenInPlaceAndKept) {
    // /dev/null must remain the same character device, with the same inode and device number.
    const struct stat before = statOf("/dev/null");
    writeFileAtomically("/dev/null", NEW_TEXT);
    const struct stat after = statOf("/dev/null");
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(FileIo, ANameAtTheLengthLimitStillGetsATemporaryFile) {
    ScratchDir dir;
    // 245 x's plus ".wav" make a 249-character name. It is written twice, the second time
    // replacing the first, and one entry must remain.
    const std::string path = dir.file(std::string(245, 'x') + ".wav");
    writeFileAtomically(path, NEW_TEXT);
    EXPECT_EQ(text(path), "new\n");
    writeFileAtomically(path, {'2'});
    EXPECT_EQ(text(path), "2");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(FileIo, AFailedWriteLeavesTheFileAsItWas) {
    ScratchDir dir;
    const std::string path = dir.write("out.wav", "old\n");
    ASSERT_EQ(link(path.c_str(), dir.file("linked.wav").c_str()), 0);
    // Tried with an existing, hard-linked name and with a fresh one. The callback writes partial
    // bytes and then throws; the throw must come out of replaceFile as SongError.
    for (const std::string& name : {path, dir.file("fresh.wav")}) {
        EXPECT_THROW(replaceFile(name,
                                 [](int fd) {
                                     ASSERT_EQ(write(fd, "partial", 7), 7);
                                     throw SongError("stopped");
                                 }),
                     SongError);
    }
    EXPECT_EQ(text(path), "old\n");
    // The two entries are out.wav and linked.wav; fresh.wav must not have been created.
    EXPECT_EQ(entries(dir), 2u) << "no temporary file and no new file";
    EXPECT_THROW(writeFileAtomically(dir.path.string(), NEW_TEXT), SongError) << "a folder";
}

TEST(FileIo, TheStandardOutputNameWritesToStandardOutput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Stdout is saved and pointed at the pipe's write end, then restored. The write end is closed
    // so the read sees only the four bytes written.
    const int saved = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
    writeOutputBytes(STANDARD_OUTPUT_NAME, NEW_TEXT);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    char got[16] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), 4);
    close(fds[0]);
    EXPECT_STREQ(got, "new\n");
    // No file named "-" may appear in the working folder.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

}  // namespace
}  // namespace kestrune
