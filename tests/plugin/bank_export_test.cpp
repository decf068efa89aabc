// "Save bank as" from the LV2 instrument: the written file keeps what it was (mode, kind, links).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <string>
#include <vector>

#include "plugin/lv2_host.h"
#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::Lv2Host;
using test::Lv2World;
using test::ScratchDir;

// Asks the plugin to write the bank to `path`, then runs 16 frames so that the request is carried
// out, and expects an empty log. It returns `path` so that a call can be passed straight to a
// reader.
std::string exported(Lv2Host& host, const std::string& path) {
    host.exportBank(0, path);
    std::vector<float> ignored;
    host.run(16, ignored);
    EXPECT_EQ(host.log, "");
    return path;
}

bool isBankText(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    return text.find("[[patch]]") != std::string::npos;
}

// Each case writes over something that already exists and then looks at it with stat or lstat. The
// write has to go into that node as it is, rather than put a new regular file with default
// permissions in its place.
TEST(BankExport, KeepsThePermissionsKindAndLinksOfWhatItWrites) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    ScratchDir dir;
    Lv2Host host(w, 44100);

    const std::string privateFile = dir.write("private.toml", "old");
    ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
    EXPECT_TRUE(isBankText(test::readBytes(exported(host, privateFile))));
    struct stat st {};
    ASSERT_EQ(stat(privateFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "not loosened to the usual 0644";

    // The link is relative, so it resolves inside the scratch directory. After the export, lstat
    // must still see a link and not a file that has taken its place.
    ASSERT_EQ(symlink("private.toml", dir.file("link.toml").c_str()), 0);
    exported(host, dir.file("link.toml"));
    ASSERT_EQ(lstat(dir.file("link.toml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const std::string fifo = dir.file("fifo.toml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, or fails if opened non-blocking, so the
    // reader has to run on its own thread before the export starts.
    auto reader = std::async(std::launch::async, [&] { return test::readBytes(fifo); });
    exported(host, fifo);
    EXPECT_TRUE(isBankText(reader.get()));
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // /dev/null is a character device. Writing the bank there must leave the node as it is.
    exported(host, "/dev/null");
    ASSERT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device node stays a device node";
}

}  // namespace
}  // namespace kestrune
