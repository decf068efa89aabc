// The player's embedded song: its shape from the image, its level from a full render, and the
// speech example's vowels.
#include "data/embedded_song.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "songsrc/song_info.h"
#include "tool_fixture.h"
#include "tools/render/render.h"

namespace kestrune {
namespace {

// The single speech text the embedded song carries; it is compared whole below.
constexpr const char* EXAMPLE_TEXT =
    "!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ";

// Reads the song's structure from the image alone, with no render. It pins one timing entry at
// tick 0, a header length equal to the last event's tick, and exactly which channels have notes.
TEST(EmbeddedSong, HasTheShapeOfTheProgramsOwnSong) {
    const SongInfo s = describeSong(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded");
    EXPECT_EQ(s.ticksPerQuarter, 128u);
    ASSERT_EQ(s.timing.size(), 1u);
    EXPECT_EQ(s.timing[0].tick, 0u);
    EXPECT_EQ(s.timing[0].microsPerQuarter, 371519u);
    EXPECT_EQ(s.timing[0].numerator, 4);
    EXPECT_EQ(s.timing[0].denominator, 4);
    EXPECT_EQ(s.timing[0].third, 8);
    EXPECT_EQ(s.songLengthTicks, 70857u);
    EXPECT_EQ(s.lastEventTick, 70857u);
    for (int c = 0; c < 16; ++c) {
        // Channels 0 to 3 and 5 to 8 play. Channels 4 and 9 to 15 must have no notes and are not
        // checked further.
        const bool playing = (c <= 3) || (c >= 5 && c <= 8);
        EXPECT_EQ(s.hasNotes[c], playing) << "channel " << c;
        if (!playing) continue;
        const ChannelInfo& ch = s.channels[c];
        ASSERT_EQ(ch.programChanges.size(), 1u) << "channel " << c;
        EXPECT_EQ(ch.programChanges[0].tick, 0u) << "channel " << c;
        // The program change is at tick 0 and the first note at tick 1 or later, so each playing
        // channel has its program set before it sounds.
        EXPECT_GE(ch.firstNoteTick, 1u) << "channel " << c;
        EXPECT_GT(ch.noteOns, 0u);
        EXPECT_EQ(ch.pitchBends, 0u) << "channel " << c;
        for (const uint32_t n : ch.controllers) EXPECT_EQ(n, 0u) << "channel " << c;
    }
    EXPECT_EQ(s.speechTexts, std::vector<std::string>{EXAMPLE_TEXT});
    // front() is read only when the expectation fails, when problems is not empty.
    EXPECT_TRUE(s.problems.empty()) << s.problems.front();
}

TEST(EmbeddedSong, WholeRenderIsLoudEnoughAndRarelyClips) {
    // A two-channel meter in integrated mode. The render callback feeds it each block of
    // interleaved frames as it is produced, so no whole render is kept in memory.
    ebur128_state* meter = ebur128_init(2, DEFAULT_RENDER_RATE, EBUR128_MODE_I);
    ASSERT_NE(meter, nullptr);
    RenderOptions o;
    const RenderStats stats = renderSong(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", o,
                                         [&](const float* samples, size_t frames) {
                                             ebur128_add_frames_float(meter, samples, frames);
                                         });
    double lufs = 0.0;
    ASSERT_EQ(ebur128_loudness_global(meter, &lufs), EBUR128_SUCCESS);
    ebur128_destroy(&meter);
    // The rendered duration must pass the song's own length, because the render runs past the last
    // event, but by less than 30 s.
    const double seconds = static_cast<double>(stats.frames) / DEFAULT_RENDER_RATE;
    EXPECT_GT(seconds, stats.songSeconds) << "the render runs past the last event";
    EXPECT_LT(seconds, stats.songSeconds + 30.0);
    EXPECT_GE(lufs, -18.0);
    EXPECT_LE(lufs, -12.0);
    // Clipped samples are counted over both channels, so the limit is one in ten thousand of 2 ×
    // frames samples.
    EXPECT_LT(static_cast<double>(stats.clippedSamples),
              1e-4 * 2.0 * static_cast<double>(stats.frames));
    std::printf("embedded song: %.2f s rendered in %.2f s, %.2f LUFS, %llu samples at +-%d\n",
                seconds, stats.wallSeconds, lufs,
                static_cast<unsigned long long>(stats.clippedSamples), PCM_LIMIT);
}

// Magnitude of the harmonic nearest to frequency f, from a Hann-windowed stretch of samples.
double harmonicLevel(const std::vector<float>& x, double f, double rate) {
    // A single-frequency DFT of the windowed stretch. The Hann window is 0 at i = 0 and at i = n -
    // 1, which cuts the leakage from the stretch's hard edges. The (n - 1) divisor needs at least
    // two samples.
    double re = 0.0, im = 0.0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        const double phase = 2.0 * std::numbers::pi * f * i / rate;
        re += w * x[i] * std::cos(phase);
        im += w * x[i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

TEST(SpeechExample, HeldVowelShowsItsFormants) {
    const std::vector<uint8_t> image = test::readBytes(KESTRUNE_SPEECH_DEMO);
    ASSERT_FALSE(image.empty());
    RenderOptions o;
    o.seconds = 8.0;
    std::vector<float> left;
    // Only the left channel is kept: the even indexes of the interleaved pairs.
    renderSong(image.data(), image.size(), "speech example", o, [&](const float* s, size_t frames) {
        for (size_t i = 0; i < frames; ++i) left.push_back(s[2 * i]);
    });
    // The second syllable, "kwIH", is held from beat 4 to beat 10 at 120 beats per minute: take
    // a second of the vowel IH (F1 400 Hz, F2 2080 Hz) once the consonants are over.
    const double rate = DEFAULT_RENDER_RATE;
    // At 120 beats per minute, beat 4 falls at 2 s and beat 10 at 5 s. The 2.8 to 3.8 s window
    // lies inside the held syllable, after its start.
    const std::vector<float> vowel(left.begin() + static_cast<long>(2.8 * rate),
                                   left.begin() + static_cast<long>(3.8 * rate));
    // The carrier is a 110 Hz saw: the spectrum is its harmonics, shaped by the formants.
    std::vector<double> db;
    for (int h = 1; h <= 30; ++h)
        db.push_back(20.0 * std::log10(harmonicLevel(vowel, 110.0 * h, rate) + 1e-12));
    // Takes the loudest harmonic within 15 % + 60 Hz of f. For 400 Hz that is ±120 Hz, covering
    // harmonics 3 and 4 (330 and 440 Hz). For 2080 Hz it is ±372 Hz, covering harmonics 16 to 22.
    auto peakNear = [&](double f) {
        double best = -1e9;
        for (int h = 1; h <= 30; ++h) {
            if (std::fabs(110.0 * h - f) <= 0.15 * f + 60.0) best = std::max(best, db[h - 1]);
        }
        return best;
    };
    // Takes the quietest harmonic in the range, or 1e9 if the range holds none.
    auto valley = [&](double from, double to) {
        double least = 1e9;
        for (int h = 1; h <= 30; ++h) {
            if (110.0 * h >= from && 110.0 * h <= to) least = std::min(least, db[h - 1]);
        }
        return least;
    };
    auto loudest = [&](double from, double to) {
        // Returns the frequency of the loudest harmonic in the range. best == 0 lets the first
        // harmonic in range be taken, and the result is 0 Hz if the range holds none.
        int best = 0;
        for (int h = 1; h <= 30; ++h) {
            if (110.0 * h >= from && 110.0 * h <= to && (best == 0 || db[h - 1] > db[best - 1]))
                best = h;
        }
        return 110.0 * best;
    };
    EXPECT_NEAR(loudest(200.0, 1000.0), 400.0, 100.0);
    EXPECT_NEAR(loudest(1500.0, 2500.0), 2080.0, 150.0);
    const double f1 = peakNear(400.0), f2 = peakNear(2080.0);
    // 900 to 1500 Hz spans harmonics 9 to 13, the trough between the two formants.
    const double between = valley(900.0, 1500.0);
    EXPECT_GT(f1, between + 10.0) << "F1 " << f1 << " dB, valley " << between << " dB";
    EXPECT_GT(f2, between + 6.0) << "F2 " << f2 << " dB, valley " << between << " dB";
    // 2700 to 3000 Hz spans harmonics 25 to 27.
    EXPECT_GT(f2, valley(2700.0, 3000.0) + 3.0) << "the level falls again above F2";
}

}  // namespace
}  // namespace kestrune
