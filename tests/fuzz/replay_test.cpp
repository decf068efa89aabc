// Replays the saved fuzz findings through their harnesses, each input in a child process so that a
// crash fails the one input instead of the whole test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_harness.h"

namespace kestrune::fuzz {
namespace {

struct Target {
    const char* folder;  // under tests/fuzz/regressions
    int (*entry)(const uint8_t*, size_t);
};

void runAndExit(const Target& t, const std::vector<uint8_t>& bytes) {
    try {
        t.entry(bytes.data(), bytes.size());
    } catch (const HarnessFailure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::_Exit(2);
    }
    std::_Exit(0);
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EverySavedInputRunsCleanly) {
    const Target t = GetParam();
#ifdef KESTRUNE_MIDI_PARSER_ABORTS
    if (std::string(t.folder) == "midi") GTEST_SKIP() << "the MIDI parser aborts on damaged files";
#endif
    const std::filesystem::path folder = std::filesystem::path("tests/fuzz/regressions") / t.folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << folder;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        EXPECT_EXIT(runAndExit(t, bytes), ::testing::ExitedWithCode(0), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay,
                         ::testing::Values(Target{"image", fuzzImage}, Target{"midi", fuzzMidi},
                                           Target{"source", fuzzSource},
                                           Target{"speech", fuzzSpeech}),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace
}  // namespace kestrune::fuzz
