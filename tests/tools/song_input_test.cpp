// The song tool takes MIDI files and song sources where it takes images, tells the kinds of file
// apart by their first bytes, reports loudness and normalizes renders.
#include "songsrc/song_input.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "tool_fixture.h"
#include "tools/render/loudness.h"

namespace kestrune {
namespace {

using test::ScratchDir;

// Builds a 16-step tune on the default division of 96 ticks: each step is 48 ticks long, and its
// note-ons on channels 0, 1 and 9 are switched off 40 ticks later. The key is 60 + (i * 5) % 12,
// so steps 1, 2 and 3 play 65, 70 and 63. Channel 1 plays an octave below channel 0.
std::vector<uint8_t> tune() {
    std::vector<test::MidiEvent> e = {{0, {0xC0, 0}}, {0, {0xC1, 48}}};
    for (uint32_t i = 0; i < 16; ++i) {
        const uint8_t key = static_cast<uint8_t>(60 + (i * 5) % 12);
        e.push_back({i * 48, {0x90, key, 100}});
        e.push_back({i * 48, {0x91, static_cast<uint8_t>(key - 12), 90}});
        e.push_back({i * 48, {0x99, static_cast<uint8_t>(i % 2 ? 38 : 36), 110}});
        // The note-offs at i * 48 + 40 still come before the next step at (i + 1) * 48, so the
        // events stay in tick order as midiFile needs.
        e.push_back({i * 48 + 40, {0x80, key, 0}});
        e.push_back({i * 48 + 40, {0x81, static_cast<uint8_t>(key - 12), 0}});
        e.push_back({i * 48 + 40, {0x89, static_cast<uint8_t>(i % 2 ? 38 : 36), 0}});
    }
    return test::midiFile(e);
}

// Integrated loudness and true peak (dBTP) of a float WAV file.
std::pair<double, double> measureWav(const std::string& path) {
    // Returns a pair of NaN when the file cannot be opened, which makes any EXPECT_NEAR against it
    // fail.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {NAN, NAN};
    // Two interleaved floats per frame, since the buffer is read and metered by frame count.
    std::vector<float> samples(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    LoudnessMeter meter(info.samplerate);
    meter.add(samples.data(), static_cast<size_t>(info.frames));
    return {meter.integratedLufs(), meter.truePeakDb()};
}

// Each case pairs leading bytes with the kind expected. A full eight-byte MThd header is MIDI, but
// its first three bytes alone count as text. Text with UTF-8 and CRLF line ends is a source. A
// binary first byte, and even empty input, is taken as an image.
TEST(SongInput, KindsOfFileAreToldApartByTheirFirstBytes) {
    const struct {
        std::vector<uint8_t> bytes;
        InputKind kind;
    } cases[] = {
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6}, InputKind::Midi},
        {{'[', 's', 'o', 'n', 'g', ']', '\n', 'm', '=', '"', 0xC3, 0xA9, '"', '\r', '\n'},
         InputKind::Source},
        {{'#', ' ', 'x', '\t', '\n'}, InputKind::Source},
        {{128, 0, 0, 0, 0x49, 0x14, 0, 0}, InputKind::SongImage},  // ticks per quarter 128
        {{'M', 'T', 'h'}, InputKind::Source},
        {{}, InputKind::SongImage},
    };
    // Streaming the size names the failing case, since each case has a different length.
    for (const auto& c : cases) EXPECT_EQ(detectInputKind(c.bytes), c.kind) << c.bytes.size();
}

// One MIDI file goes through render, info and build. A manifest naming that file must give the
// same image and the same render.
TEST(SongInput, MidiFilesAndSourcesGoWhereImagesGo) {
    ScratchDir dir;
    const std::string midi = dir.write("tune.mid", tune());
    const std::string source =
        dir.write("tune.toml", "[song]\nmidi = \"tune.mid\"\nbank = \"gm\"\n");

    const test::RunResult rendered =
        test::runTool("render " + midi + " -o " + dir.file("m.wav") + " --seconds 2");
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    // The text after the minus sign is not checked, so any negative reported loudness passes.
    EXPECT_NE(rendered.output.find("integrated loudness -"), std::string::npos) << rendered.output;
    EXPECT_NE(rendered.output.find("0 clipped samples"), std::string::npos) << rendered.output;

    const test::RunResult info = test::runTool("info " + midi);
    ASSERT_EQ(info.exitCode, 0) << info.output;
    // The import's own tick grid, whatever the file's division.
    EXPECT_NE(info.output.find("ticks per quarter: 2205"), std::string::npos) << info.output;

    // Built from the MIDI file or from a manifest that only names the bank: the same image.
    ASSERT_EQ(test::runTool("build " + midi + " -o " + dir.file("a.song")).exitCode, 0);
    ASSERT_EQ(test::runTool("build " + source + " -o " + dir.file("b.song")).exitCode, 0);
    // The two images must match byte for byte, not just sound alike.
    EXPECT_EQ(test::readBytes(dir.file("a.song")), test::readBytes(dir.file("b.song")));
    const test::RunResult fromSource =
        test::runTool("render " + source + " -o " + dir.file("s.wav") + " --seconds 2");
    ASSERT_EQ(fromSource.exitCode, 0) << fromSource.output;
    // Both renders use the same arguments, so the WAV bytes must also be identical.
    EXPECT_EQ(test::readBytes(dir.file("s.wav")), test::readBytes(dir.file("m.wav")));

    // An image handed to build is named for what it is, and nothing is written.
    const test::RunResult wrong =
        test::runTool("build " + dir.file("a.song") + " -o " + dir.file("c.song"));
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.output.find("is not a song source (TOML text) or a MIDI file"),
              std::string::npos)
        << wrong.output;
    // The failed build must leave no partial output behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.song")));
}

// At -30 LUFS the render reaches the target. At -1 LUFS the gain needed would push the true peak
// past the -1 dBTP ceiling, so the gain stops there.
TEST(SongInput, NormalizeReachesTheTargetOrStopsAtThePeakCeiling) {
    ScratchDir dir;
    const std::string midi = dir.write("tune.mid", tune());
    const test::RunResult quiet = test::runTool("render " + midi + " -o " + dir.file("q.wav") +
                                                " --float --seconds 3 --normalize -30");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
    const auto [lufs, peak] = measureWav(dir.file("q.wav"));
    EXPECT_NEAR(lufs, -30.0, 0.2);
    EXPECT_NE(quiet.output.find("integrated loudness -30.0 LUFS"), std::string::npos)
        << quiet.output;

    const test::RunResult loud = test::runTool("render " + midi + " -o " + dir.file("l.wav") +
                                               " --float --seconds 3 --normalize -1");
    ASSERT_EQ(loud.exitCode, 0) << loud.output;
    EXPECT_NE(loud.output.find("would lift the true peak above -1.0 dBTP"), std::string::npos)
        << loud.output;
    const auto [loudLufs, loudPeak] = measureWav(dir.file("l.wav"));
    // 0.05 dB above the ceiling is allowed for the measuring done here.
    EXPECT_LE(loudPeak, -0.95);
    // Even when held by the ceiling, the loud render must be more than 10 LU above the quiet one.
    EXPECT_GT(loudLufs, lufs + 10.0);
    EXPECT_NE(loud.output.find(" 0 clipped samples"), std::string::npos) << loud.output;
}

// From -20 LUFS with a -6 dBTP peak, a target of -23 gives -3 dB and a target of -16 gives +4 dB,
// which leaves the peak at -2. A target of -10 would need +10 dB, so the gain is capped at +5 dB,
// which puts the peak at -1. Silent input keeps unity gain.
TEST(SongInput, NormalizeGainFollowsTheTargetWithinThePeakCeiling) {
    const struct {
        double lufs, peak, target, gainDb;
        bool limited;
    } cases[] = {
        {-20.0, -6.0, -23.0, -3.0, false},
        {-20.0, -6.0, -16.0, 4.0, false},
        {-20.0, -6.0, -10.0, 5.0, true},  // the peak would reach +4 dBTP
        {-INFINITY, -INFINITY, -16.0, 0.0, false},
    };
    for (const auto& c : cases) {
        const NormalizeGain g = normalizeGain(c.lufs, c.peak, c.target);
        // g.gain is a linear amplitude factor, and 20 log10 turns it into decibels.
        EXPECT_NEAR(20.0 * std::log10(g.gain), c.gainDb, 1e-9) << c.target;
        EXPECT_EQ(g.limitedByPeak, c.limited) << c.target;
    }
}

}  // namespace
}  // namespace kestrune
