// The render's outputs through the tool: every kind of output path and every audio format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tools/tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

struct Audio {
    int format = 0;
    int rate = 0;
    std::vector<short> samples;
};

// If the file cannot be opened, a failure is recorded and an Audio with format 0 and no samples
// comes back, so the checks that follow fail rather than crash.
Audio readAudio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (f == nullptr) return a;
    EXPECT_EQ(info.channels, 2);
    a.format = info.format;
    a.rate = info.samplerate;
    // A stream's header may leave its length open: read to the end.
    short chunk[2 * 4096];
    for (sf_count_t n; (n = sf_readf_short(f, chunk, 4096)) > 0;)
        a.samples.insert(a.samples.end(), chunk, chunk + 2 * n);
    sf_close(f);
    return a;
}

// Mean square of the 16-bit samples, or 0 for none. The 1e4 threshold below asks for an RMS above
// 100.
double level(const std::vector<short>& s) {
    double sum = 0.0;
    for (const short v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0.0 : sum / static_cast<double>(s.size());
}

// The tool's MIDI import with the GM bank: a second of a piano note.
std::string song(const ScratchDir& dir) {
    // A note-on for middle C, then the same note with velocity 0, which MIDI treats as its
    // note-off.
    return dir.write("song.mid", test::midiFile({{0, {0x90, 60, 100}}, {96, {0x90, 60, 0}}}, 96));
}

// The spaces on both sides let it sit between other arguments when concatenated.
const std::string LENGTH = " --seconds 0.5 ";

TEST(RenderOutput, EachExtensionWritesItsFormat) {
    ScratchDir dir;
    const std::string s = song(dir);
    struct Case {
        const char* name;
        int format;
        int rate;
    };
    const Case cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
        {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"a.AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100},
        {"a.out", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},  // --format below
    };
    for (const Case& c : cases) {
        // ".out" names no format, so this case chooses FLAC with --format, and the file must come
        // out as FLAC anyway.
        const std::string chosen = std::string(c.name) == "a.out" ? " --format flac" : "";
        const test::RunResult r =
            test::runTool("render " + s + LENGTH + chosen + " -o " + dir.file(c.name));
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.output;
        const Audio a = readAudio(dir.file(c.name));
        EXPECT_EQ(a.format, c.format) << c.name;
        EXPECT_EQ(a.rate, c.rate) << c.name;
        // Half a second of stereo holds rate / 2 frames of two samples, so about `rate` shorts. At
        // 48000 Hz that is 48000, give or take 2048.
        EXPECT_NEAR(static_cast<double>(a.samples.size()), c.rate, 2048.0) << c.name;
        EXPECT_GT(level(a.samples), 1e4) << c.name << " holds the note";
    }
    // Both are lossless 16-bit, so decoding must give back exactly the WAV's samples.
    EXPECT_EQ(readAudio(dir.file("a.flac")).samples, readAudio(dir.file("a.wav")).samples)
        << "FLAC holds the WAV's 16-bit samples exactly";
    EXPECT_EQ(readAudio(dir.file("a.AIFF")).samples, readAudio(dir.file("a.wav")).samples);
}

TEST(RenderOutput, FormatsThatCannotBeWrittenAreRefusedBeforeTouchingAnything) {
    ScratchDir dir;
    const std::string s = song(dir);
    // The --float case aims at this existing file, which must still hold its three bytes after the
    // refusal.
    const std::string kept = dir.write("kept.flac", "old");
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"-o " + dir.file("a.mp3"), "cannot write audio as .mp3"},
        {"-o " + kept + " --float", "FLAC cannot hold --float"},
        {"-o " + dir.file("a.opus") + " --sample-rate 44100", "Ogg Opus takes"},
        {"-o " + dir.file("a.wav") + " --format mp3", "--format"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = test::runTool("render " + s + LENGTH + c.args);
        EXPECT_NE(r.exitCode, 0) << c.args;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    }
    // Each refusal came before any output was opened: the existing file is unchanged and no new
    // ones were made.
    EXPECT_EQ(test::readBytes(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.mp3")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.opus")));
}

TEST(RenderOutput, LinksFifosAndDevicesAreWrittenNotReplaced) {
    ScratchDir dir;
    const std::string s = song(dir);
    ASSERT_EQ(test::runTool("render " + s + LENGTH + "-o " + dir.file("ref.wav")).exitCode, 0);
    const std::vector<short> reference = readAudio(dir.file("ref.wav")).samples;

    dir.write("target.wav", "old");
    // The link's target is relative, so it resolves inside the scratch directory. Writing through
    // it must leave the link a link and put the audio in target.wav.
    ASSERT_EQ(symlink("target.wav", dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(test::runTool("render " + s + LENGTH + "-o " + dir.file("link.wav")).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readAudio(dir.file("target.wav")).samples, reference);

    // A FIFO streams the WAV: its header leaves the length open, and the samples follow.
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is started first, because opening a FIFO for writing blocks until a reader opens
    // it.
    auto reader = std::async(std::launch::async, [&] { return test::readBytes(fifo); });
    ASSERT_EQ(test::runTool("render " + s + LENGTH + "-o " + fifo).exitCode, 0);
    dir.write("from-fifo.wav", reader.get());
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readAudio(dir.file("from-fifo.wav")).samples, reference);

    // /dev/stdout and /dev/fd/1 lead to the tool's own standard output, which is written as the
    // shell opened it: a file, a pipe, or a file appended to.
    for (const char* device : {"/dev/null", "/dev/stdout", "/dev/fd/1"}) {
        // Standard output as a redirected file, a pipe into cat, and a file opened for appending.
        for (const char* into : {" > ", " | cat > ", " >> "}) {
            struct stat before {
            }, after{};
            // An unchanged mode and inode afterwards show that the device entry was written
            // through, not replaced by a new file.
            lstat(device, &before);
            const std::string out = dir.write("stdout.wav", std::string("old"));
            const int status = std::system((std::string(KESTRUNE_SONG_TOOL) + " render " + s +
                                            LENGTH + "-o " + device + " 2>/dev/null" + into + out)
                                               .c_str());
            EXPECT_EQ(status, 0) << device << into;
            ASSERT_EQ(lstat(device, &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode) << device;
            EXPECT_EQ(after.st_ino, before.st_ino) << device;
            // Nothing written to /dev/null reaches the shell's output file, so there is nothing to
            // read back.
            if (std::string(device) == "/dev/null") continue;
            std::vector<uint8_t> bytes = test::readBytes(out);
            // In append mode the old three bytes come before the WAV. They are stripped and the
            // file is rewritten so that libsndfile can parse the header.
            if (std::string(into) == " >> ") {
                ASSERT_GE(bytes.size(), 3u);
                EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "old") << device;
                bytes.erase(bytes.begin(), bytes.begin() + 3);
                dir.write("stdout.wav", bytes);
            }
            EXPECT_EQ(readAudio(out).samples, reference) << device << into;
        }
    }
}

TEST(RenderOutput, DashIsStandardOutputAsWavOrRawSamples) {
    ScratchDir dir;
    const std::string s = song(dir);
    ASSERT_EQ(test::runTool("render " + s + LENGTH + "-o " + dir.file("ref.wav")).exitCode, 0);
    const std::vector<short> reference = readAudio(dir.file("ref.wav")).samples;

    // Through a pipe, which the tool cannot seek in.
    ASSERT_EQ(
        test::runTool("render " + s + LENGTH + "-o - | cat > " + dir.file("piped.wav")).exitCode,
        0);
    EXPECT_EQ(readAudio(dir.file("piped.wav")).samples, reference);
    ASSERT_EQ(
        test::runTool("render " + s + LENGTH + "--raw -o - | cat > " + dir.file("raw")).exitCode,
        0);
    const std::vector<uint8_t> raw = test::readBytes(dir.file("raw"));
    // Raw output is bare 16-bit samples, two bytes each, compared byte for byte with the WAV's
    // samples as held in memory.
    ASSERT_EQ(raw.size(), 2 * reference.size());
    EXPECT_EQ(std::memcmp(raw.data(), reference.data(), raw.size()), 0);
    // "-" means standard output and must not be taken as a file name in the working directory.
    EXPECT_FALSE(std::filesystem::exists("-"));

    // A terminal is no place for audio (script gives the tool one).
    const std::string onTerminal = "script -qec '" + std::string(KESTRUNE_SONG_TOOL) + " render " +
                                   s + LENGTH + "-o -' /dev/null 2>&1";
    // The terminal message is read from the pipe, since script sends the tool's output to the
    // pipe.
    FILE* p = popen(onTerminal.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
    EXPECT_NE(pclose(p), 0);
    EXPECT_NE(said.find("-: standard output is a terminal"), std::string::npos) << said;

    // FLAC streams as well; AIFF must seek and says so.
    ASSERT_EQ(test::runTool("render " + s + LENGTH + "--format flac -o - | cat > " +
                            dir.file("piped.flac"))
                  .exitCode,
              0);
    EXPECT_EQ(readAudio(dir.file("piped.flac")).samples, reference);
    const std::string fifo = dir.file("fifo.aiff");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader only returns once the tool has opened and closed the FIFO. An empty result
    // therefore shows that the refusal came before any bytes were written.
    auto reader = std::async(std::launch::async, [&] { return test::readBytes(fifo); });
    const test::RunResult aiff = test::runTool("render " + s + LENGTH + "-o " + fifo);
    EXPECT_TRUE(reader.get().empty());
    EXPECT_NE(aiff.exitCode, 0);
    EXPECT_NE(aiff.output.find("into a pipe, write WAV, FLAC or Ogg"), std::string::npos)
        << aiff.output;
}

}  // namespace
}  // namespace kestrune
