// A deeply nested bank source, as a .toml bank file or as saved state, is refused in words on
// the small stack of a host's worker thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugin/bank_file.h"
#include "songsrc/song_error.h"
#include "songsrc/stack_thread.h"

namespace kestrune::plugin {
namespace {

TEST(DeepSource, IsRefusedOnAOneMegabyteStack) {
    std::string deep = "[song]\na";
    for (int i = 0; i < 40000; ++i) deep += ".a";
    deep += " = 1\n";
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kestrune-deep-" + std::to_string(getpid()) + ".toml"))
                                 .string();
    std::ofstream(path) << deep;
    runWithStack(size_t{1} << 20, [&] {
        std::vector<std::string> warnings;
        for (const bool fromFile : {true, false}) {
            try {
                if (fromFile) {
                    loadBankFile(path, warnings);
                } else {
                    bankFromSource(deep, "state", warnings);
                }
                ADD_FAILURE() << "accepted";
            } catch (const SongError& e) {
                EXPECT_NE(std::string(e.what()).find(":2: keys, tables and arrays nest more than"),
                          std::string::npos)
                    << e.what();
            }
        }
    });
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kestrune::plugin
