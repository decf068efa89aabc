// The true-peak meter gives the reference meter's values bit for bit, on music and test signals.
#include "tools/render/true_peak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "data/embedded_song.h"
#include "tools/render/render.h"

namespace kestrune {
namespace {

struct Signal {
    const char* what;
    std::vector<float> samples;  // interleaved stereo
};

std::vector<float> stereo(size_t frames, float (*left)(size_t), float (*right)(size_t)) {
    std::vector<float> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) s[2 * i] = left(i), s[2 * i + 1] = right(i);
    return s;
}

std::vector<Signal> testSignals() {
    std::vector<Signal> signals = {
        // A sine at a quarter of the rate, sampled between its crests: its peak lies between
        // samples, 3 dB above them.
        {"quarter-rate sine",
         stereo(
             4000,
             [](size_t i) {
                 return static_cast<float>(std::sin(std::numbers::pi * (0.5 * i + 0.25)));
             },
             [](size_t i) {
                 return 0.5f * static_cast<float>(std::sin(0.5 * std::numbers::pi * i));
             })},
        {"alternating full scale", stereo(
                                       3000, [](size_t i) { return i % 2 ? 1.0f : -1.0f; },
                                       [](size_t i) { return i % 4 < 2 ? 1.0f : -1.0f; })},
        {"lone impulses", stereo(
                              5000, [](size_t i) { return i == 2500 ? 0.9f : 0.0f; },
                              [](size_t i) { return i == 7 ? -1.5f : 0.0f; })},
        {"near-Nyquist sweep",
         stereo(
             20000,
             [](size_t i) { return 0.8f * static_cast<float>(std::cos(i * (3.0 - i * 1e-5))); },
             [](size_t i) { return 1e-30f * static_cast<float>(i % 3); })},
        {"silence", std::vector<float>(2000, 0.0f)},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    Signal noise{"noise", std::vector<float>(2 * 30000)};
    for (float& x : noise.samples) x = uniform(random);
    signals.push_back(noise);
    // Music: the start of the embedded song.
    RenderOptions o;
    o.seconds = 6.0;
    Signal music{"embedded song", {}};
    renderSong(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", o, [&](const float* s, size_t n) {
        music.samples.insert(music.samples.end(), s, s + 2 * n);
    });
    signals.push_back(music);
    return signals;
}

TEST(TruePeak, EqualsTheReferenceMeterBitForBit) {
    const std::vector<Signal> signals = testSignals();
    for (const int rate : {44100, 48000, 96000}) {
        for (const Signal& s : signals) {
            // Blocks of odd sizes and ones longer than the meter's chunk.
            for (const size_t block : {size_t{1}, size_t{37}, size_t{4096}}) {
                ebur128_state* ref = ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK);
                ASSERT_NE(ref, nullptr);
                TruePeakMeter meter(rate);
                const size_t frames = s.samples.size() / 2;
                for (size_t at = 0; at < frames; at += block) {
                    const size_t n = std::min(block, frames - at);
                    ebur128_add_frames_float(ref, s.samples.data() + 2 * at, n);
                    meter.add(s.samples.data() + 2 * at, n);
                }
                for (unsigned c = 0; c < 2; ++c) {
                    double expected = -1.0;
                    ASSERT_EQ(ebur128_true_peak(ref, c, &expected), EBUR128_SUCCESS);
                    EXPECT_EQ(meter.peak(static_cast<int>(c)), expected)
                        << s.what << " at " << rate << " Hz in blocks of " << block << ", channel "
                        << c;
                }
                ebur128_destroy(&ref);
            }
        }
    }
}

// The meter finds peaks between samples: a quarter-rate sine sampled 45 degrees off its crests.
TEST(TruePeak, FindsThePeakBetweenSamples) {
    TruePeakMeter meter(48000);
    std::vector<float> s(2 * 4800);
    for (size_t i = 0; i < 4800; ++i) {
        s[2 * i] = s[2 * i + 1] =
            static_cast<float>(std::sin(std::numbers::pi * (0.5 * static_cast<double>(i) + 0.25)));
    }
    meter.add(s.data(), 4800);
    // Every sample is at 0.7071; the crests between them at 1 (and the filter's ripple).
    EXPECT_NEAR(meter.peak(0), 1.0, 0.02);
    EXPECT_NEAR(meter.peak(1), 1.0, 0.02);
}

}  // namespace
}  // namespace kestrune
