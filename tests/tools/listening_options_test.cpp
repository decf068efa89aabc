// --gain, --transpose and --tempo as heard in a render: level, pitch and length measured.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace kestrune {
namespace {

using test::ScratchDir;

constexpr int RATE = 44100;

// One sine note, MIDI note 69 for a second (two quarters at the default 120 per minute).
constexpr const char* SOURCE = R"(
[song]
midi = "note.mid"

[[patch]]
program = 0
osc1 = { mode = "Sine" }
env1 = { attack = 0, release = 0 }
)";

std::vector<float> renderMono(const ScratchDir& dir, const std::string& options,
                              const std::string& input = "song.toml") {
    const std::string out = dir.file("out.wav");
    const test::RunResult r =
        test::runTool("render " + dir.file(input) + " --float " + options + " -o " + out);
    EXPECT_EQ(r.exitCode, 0) << options << ": " << r.output;
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<float> stereo(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, stereo.data(), info.frames);
    sf_close(f);
    std::vector<float> left;
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    return left;
}

double rmsDb(const std::vector<float>& s) {
    double sum = 0.0;
    for (const float v : s) sum += static_cast<double>(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(s.size()));
}

// From the rising zero crossings, placed between samples, over a quarter second from sample
// from + 1000.
double pitchHz(const std::vector<float>& s, size_t from = 0) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1000; i < from + RATE / 4 + 1000 && i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * RATE / (last - first);
}

// Until the last sample above -60 dBFS.
double soundingSeconds(const std::vector<float>& s) {
    size_t end = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > 1e-3f) end = i;
    }
    return static_cast<double>(end) / RATE;
}

TEST(ListeningOptions, GainTransposeAndTempoAreHeard) {
    ScratchDir dir;
    dir.write("note.mid", test::midiFile({{0, {0x90, 69, 100}}, {192, {0x90, 69, 0}}}, 96));
    dir.write("song.toml", SOURCE);
    const std::vector<float> plain = renderMono(dir, "");
    ASSERT_FALSE(plain.empty());
    EXPECT_NEAR(pitchHz(plain), 220.0, 0.5) << "transpose 64 plays note 69 at 220 Hz";
    EXPECT_NEAR(soundingSeconds(plain), 1.0, 0.05);

    const struct {
        std::string options;
        double gainDb;
        double semitones;
        double seconds;
    } cases[] = {
        {"--gain -6", -6.0, 0, 1.0},
        {"--gain 12.5", 12.5, 0, 1.0},
        {"--transpose 12", 0.0, 12, 1.0},
        {"--transpose -7", 0.0, -7, 1.0},
        {"--tempo 200", 0.0, 0, 0.5},
        {"--tempo 50", 0.0, 0, 2.0},
        {"--tempo 125 --gain -3", -3.0, 0, 0.8},
    };
    for (const auto& c : cases) {
        const std::vector<float> s = renderMono(dir, c.options);
        ASSERT_FALSE(s.empty()) << c.options;
        const double pitch = 220.0 * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(pitchHz(s), pitch, pitch * 0.002) << c.options;
        EXPECT_NEAR(soundingSeconds(s), c.seconds, 0.05) << c.options;
        if (c.semitones == 0) {
            // Over the same stretch of the note, so that the level compares like with like.
            const size_t n = static_cast<size_t>(RATE / 2);
            const double level = rmsDb({s.begin(), s.begin() + n});
            EXPECT_NEAR(level - rmsDb({plain.begin(), plain.begin() + n}), c.gainDb, 0.01)
                << c.options;
        }
    }
}

// The magnitude-weighted mean frequency of n samples from from, by a plain DFT.
double spectralCentroidHz(const std::vector<float>& s, size_t from, size_t n) {
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n && from + i < s.size(); ++i) {
            const double a = 2.0 * M_PI * static_cast<double>(k * i) / static_cast<double>(n);
            re += s[from + i] * std::cos(a);
            im -= s[from + i] * std::sin(a);
        }
        const double m = std::hypot(re, im);
        weighted += m * static_cast<double>(k) * RATE / static_cast<double>(n);
        total += m;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// A drum note (a cowbell, in the bells group) for half a second, then MIDI note 69 from 2 s on
// program 0, a sine.
constexpr const char* DRUMS_THEN_NOTE = R"(
[song]
midi = "drums.mid"
bank = "gm"

[[patch]]
program = 0
osc1 = { mode = "Sine" }
env1 = { attack = 0, release = 0 }
)";

// A kit of one's own that sounds a pitch: note 56 on a sine at transpose 64 is 103.8 Hz.
constexpr const char* SINE_BELLS = R"(
[[drum]]
group = "bells"
osc1 = { mode = "Sine" }
env1 = { attack = 0, release = 0 }
)";

// The pitched note moves and the drum keeps its sound: a kit the compiler placed (a source's own
// [[drum]], measured by its pitch) and the built-in bank's kit in a ready-made image (by its
// spectrum).
TEST(ListeningOptions, TransposeMovesThePitchedNotesAndLeavesTheDrums) {
    ScratchDir dir;
    dir.write("drums.mid", test::midiFile({{0, {0x99, 56, 100}},
                                           {96, {0x99, 56, 0}},
                                           {384, {0x90, 69, 100}},
                                           {480, {0x90, 69, 0}}},
                                          96));
    const size_t noteAt = 2 * RATE;
    dir.write("own.toml", std::string(DRUMS_THEN_NOTE) + SINE_BELLS);
    dir.write("bank.toml", DRUMS_THEN_NOTE);
    ASSERT_EQ(
        test::runTool("build " + dir.file("bank.toml") + " -o " + dir.file("bank.song")).exitCode,
        0);
    for (const char* input : {"own.toml", "bank.song"}) {
        SCOPED_TRACE(input);
        const std::vector<float> plain = renderMono(dir, "", input);
        const std::vector<float> up = renderMono(dir, "--transpose 12", input);
        ASSERT_GT(plain.size(), noteAt + RATE / 2);
        ASSERT_GT(up.size(), noteAt + RATE / 2);
        EXPECT_NEAR(pitchHz(plain, noteAt), 220.0, 0.5);
        EXPECT_NEAR(pitchHz(up, noteAt), 440.0, 1.0);
        if (std::string(input) == "own.toml") {
            const double drum = 220.0 * std::pow(2.0, (56 - 69) / 12.0);
            EXPECT_NEAR(pitchHz(plain), drum, drum * 0.002);
            EXPECT_NEAR(pitchHz(up), drum, drum * 0.002);
        } else {
            const double before = spectralCentroidHz(plain, 0, 4096);
            EXPECT_GT(before, 0.0);
            EXPECT_NEAR(spectralCentroidHz(up, 0, 4096), before, before * 0.01);
        }
    }
}

TEST(ListeningOptions, OutOfRangeValuesAreRefused) {
    ScratchDir dir;
    dir.write("note.mid", test::midiFile({{0, {0x90, 69, 100}}, {192, {0x90, 69, 0}}}, 96));
    dir.write("song.toml", SOURCE);
    for (const char* options : {"--gain 30", "--transpose 49", "--tempo 5", "--transpose x"}) {
        const test::RunResult r = test::runTool("render " + dir.file("song.toml") + " " + options +
                                                " -o " + dir.file("o.wav"));
        EXPECT_NE(r.exitCode, 0) << options;
    }
    // A patch already at the top of its range cannot go higher.
    dir.write("high.toml", std::string(SOURCE) + "transpose = 120\n");
    const test::RunResult r = test::runTool("render " + dir.file("high.toml") +
                                            " --transpose 12 -o " + dir.file("o.wav"));
    EXPECT_NE(r.output.find("program 0 cannot be transposed by 12"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace kestrune
