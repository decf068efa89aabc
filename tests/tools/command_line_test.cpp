// The song tool's command line: option values refused in words, song lengths, and renders that
// are interrupted or cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "songsrc/param_table.h"
#include "songsrc/song_builder.h"
#include "tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// Lists the bare names of a folder's entries in the directory iterator's order. Callers only test
// for emptiness or compare against a single name, so the order never matters.
std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// Waits up to 10 s for a render started in dir to create its (temporary) file.
bool awaitFileIn(const std::filesystem::path& dir) {
    // Polls 1000 times with a 10 ms sleep, about 10 s in all. It returns as soon as any entry
    // appears, whether that is a temporary file or a finished output.
    for (int i = 0; i < 1000; ++i) {
        if (!filesIn(dir).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Each case must fail without keeping any output. Exit 2 marks a value refused while the command
// line is read; exit 1 marks a problem found later in the song or the file system. The expected
// message is matched as a substring, so each case pins only its distinctive part.
TEST(CommandLine, BadValuesAreRefusedInWordsAndWriteNothing) {
    ScratchDir dir;
    ScratchDir out;
    const std::string wav = out.file("out.wav");
    const struct {
        std::string args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"render --seconds nan -o " + wav, 2,
         "--seconds: \"nan\" is not a number of seconds above 0"},
        {"render --seconds inf -o " + wav, 2, "is not a number of seconds above 0"},
        {"render --seconds 1e-9 -o " + wav, 1,
         "embedded song: a render of 1e-09 s is shorter than one frame at 44100 Hz"},
        {"render --seconds 1e9 -o " + wav, 1,
         "a render of 1000000000 s (277777.8 hours) is more than a WAV file holds: at most "
         "24348 s (6.8 hours) at 44100 Hz"},
        {"render --start-ms -3 -o " + wav, 2,
         "--start-ms: \"-3\" is not a whole number of milliseconds from 0 to 2147483647"},
        {"render --sample-rate 7999 -o " + wav, 2,
         "is not a whole number of frames per second from 8000 to 96000"},
        // Above the tool's limit, and above the engine's own (96468 Hz).
        {"render --sample-rate 192000 -o " + wav, 2,
         "is not a whole number of frames per second from 8000 to 96000"},
        {"render --seed 4294967296 -o " + wav, 2, "is not a whole number from 0 to 4294967295"},
        {"render -o ''", 2, "--output: the file name is empty"},
        {"info " + dir.path.string(), 1, dir.path.string() + ": is a folder, not a file"},
        {"render " + dir.path.string() + " -o " + wav, 1, ": is a folder, not a file"},
        {"info /dev/null", 1, "/dev/null: is not a regular file"},
        {"build " + dir.file("missing.toml") + " -o " + out.file("x.song"), 1,
         "missing.toml: cannot open: No such file or directory"},
        {"render --start-ms 2147483647 -o " + wav, 1, "lies beyond the song's end at"},
        {"info " + dir.write("a.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), 1,
         "a.wav: this is an audio file (WAV), not a song image, MIDI file or song source"},
        {"render " + dir.file("a.wav") + " --bogus=1 -o " + wav, 2, "unknown option --bogus\n"},
        {"render --seconds 1 --gain 1 --normalize -20 -o " + wav, 2, "--gain excludes"},
        {"render --seconds 0.01 -o " + dir.file("no/such/folder.wav"), 1,
         "no/such/folder.wav: cannot create the file: No such file or directory"},
    };
    // Every case is checked against the same empty output folder, including cases that get as far
    // as preparing a WAV, such as the 1e9 s render. A refused run must therefore leave no
    // temporary file there either.
    for (const auto& c : cases) {
        const test::RunResult r = test::runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        // Caps the whole output below 400 bytes, so each refusal stays a short message rather than
        // a long listing.
        EXPECT_LT(r.output.size(), 400u) << "a short message: " << r.output;
        // The last case writes into a missing subfolder of dir, not out, so out must stay empty
        // there too.
        EXPECT_TRUE(filesIn(out.path).empty()) << c.args;
    }
}

// One tick per quarter at the slowest tempo: 10000 ticks last 27 hours. The header claims 0 ticks.
std::vector<uint8_t> dayLongSong() {
    SongDescription song;
    song.ticksPerQuarter = 1;
    song.tempo = {{0, 9739154}};
    song.channels[0].notes = {{0, 60, 100}, {5000, 60, 0}, {10000, 62, 0}};
    for (const ParamInfo& p : globalParams()) song.globalParams.push_back(p.defaultValue);
    std::vector<uint8_t> patch;
    for (const ParamInfo& p : patchParams()) patch.push_back(p.defaultValue);
    patch.insert(patch.end(), {4, 0});
    song.patches = {patch};
    std::vector<uint8_t> image;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(buildImage(song, image));
    std::fill(image.begin() + 4, image.begin() + 8, 0);  // songLengthTicks
    return image;
}

// The info run shows that the length comes from the last event. The plain render is refused
// because 97392 s is over 24 hours, and it writes no file. Given --seconds, the same song renders.
TEST(CommandLine, LengthFollowsTheLastEventAndADayNeedsSeconds) {
    ScratchDir dir;
    const std::string song = dir.write("day.song", dayLongSong());
    const std::string wav = dir.file("day.wav");

    const test::RunResult info = test::runTool("info " + song);
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("length: 10000 ticks, 97391.540 s (the header says 0 ticks)"),
              std::string::npos)
        << info.output;

    const test::RunResult refused = test::runTool("render " + song + " -o " + wav);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(song + ": the song lasts 97392 s (27.1 hours); renders longer "
                                         "than 24 hours must ask for their length with --seconds"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(wav));

    const test::RunResult asked = test::runTool("render " + song + " --seconds 0.5 -o " + wav);
    ASSERT_EQ(asked.exitCode, 0) << asked.output;
    SF_INFO format{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &format);
    ASSERT_NE(f, nullptr);
    // 0.5 s at the tool's default 44100 Hz is 0.5 × 44100 = 22050 frames, read back through
    // libsndfile.
    EXPECT_EQ(format.frames, 22050);
    sf_close(f);
}

// The sequencer counts the samples between two events in 32 bits, 27.05 hours at 44100 Hz: 10000
// ticks of 9739154 us just fit, 10001 do not. Playback starts at the first event, wherever it lies.
TEST(CommandLine, EventsTooFarApartForTheSequencerAreRefused) {
    ScratchDir dir;
    const std::string wav = dir.file("gap.wav");
    SongDescription song;
    song.ticksPerQuarter = 1;
    // The tempo and the first note both sit at tick 100, where playback starts. The gap to tick
    // 10101 is 10001 ticks, one more than in dayLongSong, which gives 10001 × 9.739154 s =
    // 97401.279 s.
    song.tempo = {{100, 9739154}};
    song.channels[0].notes = {{100, 60, 100}, {10101, 60, 0}};
    for (const ParamInfo& p : globalParams()) song.globalParams.push_back(p.defaultValue);
    song.patches = {std::vector<uint8_t>(90, 0)};
    song.patches[0][88] = 1;
    std::vector<uint8_t> image;
    ASSERT_TRUE(buildImage(song, image));
    const std::string path = dir.write("gap.song", image);

    const test::RunResult info = test::runTool("info " + path);
    EXPECT_NE(info.output.find("length: 10101 ticks, 97401.279 s from the first event at tick 100"),
              std::string::npos)
        << info.output;
    // At 44100 Hz the gap is about 97401.279 × 44100 ≈ 4295396000 samples, above 2^32 =
    // 4294967296. dayLongSong's 97391.54 s gives about 4294966900, just under the limit. At 8000
    // Hz the gap is about 779 million samples and fits.
    const test::RunResult refused = test::runTool("render " + path + " --seconds 1 -o " + wav);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(path + ": two events lie 27.1 hours apart, more than the "
                                         "sequencer can time at 44100 Hz"),
              std::string::npos)
        << refused.output;
    // At 8000 Hz the same interval fits.
    EXPECT_EQ(
        test::runTool("render " + path + " --seconds 1 --sample-rate 8000 -o " + wav).exitCode, 0);
}

// A render stopped by a signal removes its unfinished file and exits with 128 + the signal.
TEST(CommandLine, InterruptedRenderLeavesNoPartialFile) {
    // The tool runs in a forked and exec'd child, so the signal reaches that process alone. Its
    // stderr goes to a log in a separate scratch folder, so the render folder can hold only the
    // output or its temporary file.
    for (const int sig : {SIGINT, SIGTERM}) {
        ScratchDir dir;
        ScratchDir logs;
        const std::string log = logs.file("stderr.txt");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit codes 99 and 98 mark a failure in the child before exec or of exec itself.
            // _exit skips the atexit handlers and stdio flushing copied from the test process.
            if (freopen(log.c_str(), "w", stderr) == nullptr) _exit(99);
            const std::string out = dir.file("song.wav");
            execl(KESTRUNE_SONG_TOOL, KESTRUNE_SONG_TOOL, "render", "-o", out.c_str(), nullptr);
            _exit(98);
        }
        // Wait until the render has its temporary file (the embedded song takes seconds).
        EXPECT_TRUE(awaitFileIn(dir.path));
        // The signal is sent only once a file exists, so the tool has an unfinished file to
        // remove.
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFEXITED, not WIFSIGNALED: the tool must catch the signal and exit on its own with 128
        // + the signal, e.g. 130 for SIGINT and 143 for SIGTERM.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        // The streamed [0] is evaluated only when the expectation fails, that is, when the folder
        // is not empty.
        EXPECT_TRUE(filesIn(dir.path).empty()) << "signal " << sig << ": " << filesIn(dir.path)[0];
        const std::vector<uint8_t> bytes = test::readBytes(log);
        const std::string message(bytes.begin(), bytes.end());
        EXPECT_NE(message.find("kestrune-song: interrupted; removed the unfinished " +
                               dir.file("song.wav")),
                  std::string::npos)
            << message;
    }
}

// A signal ignored at start (nohup, a background job) stays ignored: the render runs to its end.
TEST(CommandLine, SignalIgnoredAtStartLeavesTheRenderRunning) {
    // SIG_IGN is set in the child before exec, and an ignored disposition survives exec, so the
    // tool starts with the signal already ignored. A 30 s render lasts long enough to still be
    // running when the signal comes.
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        ScratchDir dir;
        const std::string out = dir.file("song.wav");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(sig, SIG_IGN);
            if (freopen("/dev/null", "w", stderr) == nullptr) _exit(99);
            execl(KESTRUNE_SONG_TOOL, KESTRUNE_SONG_TOOL, "render", "--seconds", "30", "-o",
                  out.c_str(), nullptr);
            _exit(98);
        }
        EXPECT_TRUE(awaitFileIn(dir.path));
        int status = 0;
        // Still rendering when the signal comes, or the test would prove nothing.
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "signal " << sig;
        kill(pid, sig);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
        // Exit 0 and a folder holding only song.wav show that the render finished and left no
        // temporary name behind.
        EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"song.wav"}) << "signal " << sig;
    }
}

// A render whose file cannot grow (a full disk) stops with the write error and keeps the old file.
TEST(CommandLine, RenderThatCannotWriteKeepsTheOldFile) {
    ScratchDir dir;
    ScratchDir logs;
    // Known old content, so the test can check that a failed render leaves it untouched.
    const std::string out = dir.write("song.wav", std::string("precious"));
    const std::string log = logs.file("stderr.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (freopen(log.c_str(), "w", stderr) == nullptr) _exit(99);
        // Writes past 1 MB fail with EFBIG instead of raising SIGXFSZ.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits of 1 << 20 = 1048576 bytes, kept across exec. The test expects the
        // embedded song's render to fail once it passes this size.
        const rlimit limit{1 << 20, 1 << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(97);
        execl(KESTRUNE_SONG_TOOL, KESTRUNE_SONG_TOOL, "render", "-o", out.c_str(), nullptr);
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<uint8_t> bytes = test::readBytes(log);
    const std::string message(bytes.begin(), bytes.end());
    EXPECT_NE(message.find("kestrune-song: " + out + ": cannot write WAV: System error"),
              std::string::npos)
        << message;
    // Only song.wav remains, still holding its eight original bytes: no temporary file is left and
    // the old file is not cut short.
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(test::readBytes(out), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

}  // namespace
}  // namespace kestrune
