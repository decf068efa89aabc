// Edits to a watched song count once the file has held still for a poll.
#include "tools/play/watch.h"

#include <gtest/gtest.h>

#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

TEST(PlayWatch, AnEditCountsOnceAfterItSettles) {
    test::ScratchDir dir;
    const std::string path = dir.write("song.toml", "a");
    FileWatch w;
    w.reset({path, dir.file("later.mid")});
    EXPECT_FALSE(w.settledChange());

    dir.write("song.toml", "ab");
    EXPECT_FALSE(w.settledChange());  // still being written, perhaps
    EXPECT_TRUE(w.settledChange());
    EXPECT_FALSE(w.settledChange());

    // A file that appears, or one that goes away, is an edit too.
    dir.write("later.mid", "x");
    EXPECT_FALSE(w.settledChange());
    EXPECT_TRUE(w.settledChange());
    std::filesystem::remove(path);
    EXPECT_FALSE(w.settledChange());
    EXPECT_TRUE(w.settledChange());
}

}  // namespace
}  // namespace kestrune
