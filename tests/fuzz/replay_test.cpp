// Replays the seeds and the saved fuzz findings through their harnesses, rendering the full length
// that the fuzz builds shorten, one test per input, each in a child process so that a crash fails
// that input alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "fuzz/fuzz_harness.h"

namespace kestrune::fuzz {
namespace {

// Pairs a harness entry point with the folder name its saved inputs sit under.
struct Target {
    const char* folder;  // under each of SAVED_FOLDERS
    int (*entry)(const uint8_t*, size_t);
};

// Each folder named here is listed under both saved folders, and directory_iterator throws on a
// folder that does not exist, so one missing folder stops the whole suite from being built.
constexpr Target TARGETS[] = {{"image", fuzzImage},
                              {"instrument", fuzzInstrument},
                              {"midi", fuzzMidi},
                              {"source", fuzzSource},
                              {"speech", fuzzSpeech}};

struct SavedInput {
    Target target;
    std::filesystem::path file;
};

// GoogleTest calls this to show a parameter in test output; printing only the path keeps it from
// dumping the struct's bytes.
void PrintTo(const SavedInput& s, std::ostream* out) {
    *out << s.file.string();
}

constexpr const char* SAVED_FOLDERS[] = {"corpus", "regressions"};

// Corpus inputs come before regressions, targets in table order, and files are sorted by path
// because directory_iterator gives no fixed order; this keeps test order stable from run to run.
std::vector<SavedInput> savedInputs() {
    std::vector<SavedInput> inputs;
    for (const char* saved : SAVED_FOLDERS) {
        for (const Target& t : TARGETS) {
            const std::filesystem::path folder =
                std::filesystem::path(KESTRUNE_FUZZ_SAVED) / saved / t.folder;
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) inputs.push_back({t, f});
        }
    }
    return inputs;
}

// Runs in the death test's child and always ends it with _Exit, which skips static destructors
// such as the harnesses' shared players and hosts: 0 when the input runs cleanly, 1 when the
// harness fails, 2 on any other std::exception.
void runAndExit(const SavedInput& s, const std::vector<uint8_t>& bytes) {
    try {
        s.target.entry(bytes.data(), bytes.size());
    } catch (const HarnessFailure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::_Exit(2);
    }
    std::_Exit(0);
}

class Saved : public ::testing::TestWithParam<SavedInput> {};

TEST_P(Saved, RunsCleanly) {
    const SavedInput& s = GetParam();
    std::ifstream in(s.file, std::ios::binary);
    ASSERT_TRUE(in) << s.file;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // The empty pattern matches any output on stderr, so only the exit code decides the result.
    EXPECT_EXIT(runAndExit(s, bytes), ::testing::ExitedWithCode(0), "");
}

// Builds names such as regressions/midi/crash-01.mid giving regressions_midi_crash_01_mid, because
// any character that is not a letter or digit becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Fuzz, Saved, ::testing::ValuesIn(savedInputs()), [](const auto& info) {
    const std::filesystem::path& file = info.param.file;
    std::string name = file.parent_path().parent_path().filename().string() + "_" +
                       info.param.target.folder + "_" + file.filename().string();
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// Every target has saved inputs, so a misplaced folder cannot pass unnoticed.
TEST(FuzzSaved, EveryTargetHasInputs) {
    const std::vector<SavedInput> inputs = savedInputs();
    for (const Target& t : TARGETS) {
        // Matches targets by entry pointer, not by folder name.
        EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [&](const SavedInput& s) {
            return s.target.entry == t.entry;
        })) << t.folder;
    }
}

}  // namespace
}  // namespace kestrune::fuzz
