// Tests for the lookahead compressor/limiter.
#include "synth/effects/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

constexpr int N = 128;
const RateConstants kRates = makeRateConstants(44100);

struct Settings {
    float detector = 1, stereo = 1, autoGain = 0, lookahead = 0, threshold = 128, ratio = 128,
          attack = 0, release = 0, output = 64;
};

std::unique_ptr<Compressor> makeCompressor(const Settings& s) {
    auto c = std::make_unique<Compressor>();
    c->init();
    c->set(&s.detector, kRates);
    return c;
}

// Runs an interleaved stereo signal (a multiple of N frames) through the unit frame by frame.
std::vector<float> run(Compressor& c, std::vector<float> buf) {
    float levels[2 * N];
    for (size_t start = 0; start < buf.size(); start += 2 * N) {
        c.render(buf.data() + start, N, levels);
    }
    return buf;
}

std::vector<float> noise(int frames, float amplitude, uint32_t seed) {
    std::vector<float> v(2 * frames);
    for (float& x : v) {
        seed = nextRandom(seed);
        x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 2.0f * amplitude;
    }
    return v;
}

TEST(Compressor, DetectorZeroBypassesWithoutDelay) {
    Settings s;
    s.detector = 0;
    s.lookahead = 50;
    s.threshold = 0;
    s.output = 100;
    auto c = makeCompressor(s);
    const std::vector<float> in = noise(3 * N, 1.0f, 7);
    EXPECT_EQ(run(*c, in), in);
    EXPECT_EQ(c->lookaheadIndex, 0);
}

TEST(Compressor, SignalBelowThresholdIsDelayedAndScaled) {
    struct Case {
        float detector, stereo, autoGain, lookahead, output;
        int delay;
        float scale;
    };
    // Threshold 128 puts T at 8, far above the signal. With autoGain the output is divided by T.
    const Case cases[] = {
        {2, 0, 0, 0, 64, 1, 1.0f},         // RMS linked, one-sample delay
        {1, 1, 0, 3, 80, 133, 2.0f},       // peak per side, 3 x 44.1 rounds to 132
        {2, 1, 0, 10, 32, 442, 0.25f},     // RMS per side, delay longer than a frame
        {1, 1, 1, 1, 64, 45, 1.0f / 8.0f}  // auto gain
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lookahead);
        Settings s;
        s.detector = k.detector;
        s.stereo = k.stereo;
        s.autoGain = k.autoGain;
        s.lookahead = k.lookahead;
        s.output = k.output;
        s.release = 100;  // the gain must not move at all, whatever its speed
        auto c = makeCompressor(s);
        const std::vector<float> in = noise(8 * N, 0.5f, 3);
        const std::vector<float> out = run(*c, in);
        for (int i = 0; i < 8 * N; ++i) {
            for (int side = 0; side < 2; ++side) {
                const float want = i < k.delay ? 0.0f : in[2 * (i - k.delay) + side] * k.scale;
                ASSERT_NEAR(out[2 * i + side], want, 1e-6f) << "frame " << i << " side " << side;
            }
        }
    }
}

TEST(Compressor, StaticCurveAboveThreshold) {
    // Threshold 64: T = 0.25. A level of 4 T maps to 4 / (1 + 3 x ratioAmount) in units of T.
    struct Case {
        float detector, stereo, ratio;
        bool rightSilent;
        float want;
    };
    const Case cases[] = {
        {1, 1, 0, false, 1.0f},     // no compression
        {1, 1, 64, false, 0.4f},    // 4 / 2.5 x T
        {1, 1, 128, false, 0.25f},  // limiting holds the level at T
        {2, 1, 128, false, 0.25f},  // RMS of a full-scale square is its amplitude
        {1, 0, 128, true, 0.5f},    // linked: the mid of a one-sided signal is half as loud
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.detector << "/" << k.stereo << "/" << k.ratio);
        Settings s;
        s.detector = k.detector;
        s.stereo = k.stereo;
        s.threshold = 64;
        s.ratio = k.ratio;
        auto c = makeCompressor(s);
        const int frames = 70 * N;  // longer than the RMS window
        std::vector<float> in(2 * frames);
        for (int i = 0; i < frames; ++i) {
            in[2 * i] = (i & 1) ? -1.0f : 1.0f;
            in[2 * i + 1] = k.rightSilent ? 0.0f : in[2 * i];
        }
        const std::vector<float> out = run(*c, in);
        for (int i = frames - 100; i < frames; ++i) {
            ASSERT_NEAR(std::fabs(out[2 * i]), k.want, 2e-3f) << i;
        }
    }
}

TEST(Compressor, AttackSmoothsTheFallOfTheGain) {
    Settings s;
    s.threshold = 64;
    s.attack = 64;  // 2^-6 per sample
    auto c = makeCompressor(s);
    std::vector<float> in(2 * N, 1.0f);
    run(*c, in);
    // From 1 towards 0.25 with coefficient 1/64 over 128 samples.
    const double want = 0.25 + 0.75 * std::pow(1.0 - 1.0 / 64.0, 128.0);
    EXPECT_NEAR(c->gainLeft, want, 1e-4);
    EXPECT_NEAR(c->gainRight, want, 1e-4);
}

TEST(Compressor, LinkedPeakModeFadesInAfterInit) {
    // detector 1 with stereo 0 is mode 0, the same as the cleared lastMode: no reset, gains at 0.
    Settings s;
    s.stereo = 0;
    s.release = 64;  // 2^-8 per sample
    auto c = makeCompressor(s);
    EXPECT_EQ(c->gainLeft, 0.0f);
    std::vector<float> in(2 * N, 0.1f);
    const std::vector<float> out = run(*c, in);
    // Frame 1 carries input 0 at the gain after two release steps from 0.
    EXPECT_NEAR(out[2], 0.1 * (1.0 - std::pow(1.0 - 1.0 / 256.0, 2.0)), 1e-7);
    for (int i = 2; i < N; ++i) ASSERT_GT(out[2 * i], out[2 * i - 2]);
    EXPECT_NEAR(c->gainLeft, 1.0 - std::pow(1.0 - 1.0 / 256.0, 128.0), 1e-4);

    // With releaseTime 0 the gain is full after the first sample.
    s.release = 0;
    auto fast = makeCompressor(s);
    const std::vector<float> outFast = run(*fast, in);
    EXPECT_NEAR(outFast[2], 0.1f, 1e-7f);
}

TEST(Compressor, ModeChangeResetsDetectorButKeepsDelayedInput) {
    Settings s;
    s.threshold = 64;
    s.lookahead = 1;  // 44 samples
    auto c = makeCompressor(s);
    std::vector<float> loud(2 * N, 1.0f);
    run(*c, loud);
    ASSERT_NEAR(c->gainLeft, 0.25f, 1e-6f);

    s.detector = 2;  // RMS per side
    c->set(&s.detector, kRates);
    EXPECT_EQ(c->gainLeft, 1.0f);
    EXPECT_EQ(c->gainRight, 1.0f);
    EXPECT_EQ(c->peakLeft, 0.0f);
    // The delayed full-scale samples still come out, now at the reset gain: the first RMS level
    // is tiny, so the target is 1.
    std::vector<float> silence(2 * N, 0.0f);
    const std::vector<float> out = run(*c, silence);
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
    EXPECT_NEAR(out[2 * 44], 1.0f, 1e-6f);
    EXPECT_EQ(out[2 * 45], 0.0f);
}

TEST(Compressor, OversizedLookaheadIsClampedToTheRing) {
    Settings s;
    s.lookahead = 255;
    s.threshold = 128;
    auto c = makeCompressor(s);
    EXPECT_EQ(c->lookaheadLength, 5689);
    const int frames = 46 * N;
    std::vector<float> in(2 * frames, 0.0f);
    in[0] = in[1] = 0.5f;
    const std::vector<float> out = run(*c, in);
    for (int i = 0; i < frames; ++i) {
        const float want = i == 5690 ? 0.5f : 0.0f;
        ASSERT_NEAR(out[2 * i], want, 1e-6f) << i;
        ASSERT_NEAR(out[2 * i + 1], want, 1e-6f) << i;
    }
}

// The lookahead is set in milliseconds and keeps its time at every rate, up to what the ring
// holds (5700 frames: 129 ms below 44100 Hz, 59 ms at 96000 Hz).
TEST(Compressor, LookaheadKeepsItsTimeAtEveryRate) {
    struct Case {
        int rate;
        float lookahead;
        int length;
    };
    const Case cases[] = {{22050, 10, 220},
                          {44100, 10, 441},
                          {96000, 10, 960},
                          {22050, 129, 2844},
                          {96000, 129, 5699}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        Settings s;
        s.lookahead = k.lookahead;
        Compressor c{};
        c.init();
        c.set(&s.detector, makeRateConstants(k.rate));
        EXPECT_EQ(c.lookaheadLength, k.length);
    }
}

TEST(Compressor, RmsSumDrivenNegativeIsRepaired) {
    // One loud sample swallows the small squares that follow it: they are lost to rounding when
    // added but subtracted in full when they leave, so the running sum goes below zero after the
    // loud sample has left the window.
    struct Case {
        const char* name;
        float stereo, loud, small;
    };
    const Case cases[] = {
        {"linked", 0, 1.0f, 0x1p-13f - 0x1p-18f},  // mid + 2^-18 = 2^-13, square 2^-26
        {"per side", 1, 1024.0f, 0.125f},          // square 2^-6 below half an ulp of 2^20
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Settings s;
        s.detector = 2;
        s.stereo = k.stereo;
        s.threshold = 64;
        auto c = makeCompressor(s);
        float levels[2 * N];
        bool zeroedFrame = false;
        auto frame = [&](float first, float rest) {
            std::vector<float> buf(2 * N, rest);
            buf[0] = buf[1] = first;
            c->render(buf.data(), N, levels);
            for (float v : buf) EXPECT_TRUE(std::isfinite(v));
            EXPECT_GE(c->rmsSumLeft, 0.0f);
            EXPECT_GE(c->rmsSumRight, 0.0f);
            bool allZero = true;
            for (float l : levels) allZero = allZero && l == 0.0f;
            zeroedFrame = zeroedFrame || allZero;
        };
        frame(k.loud, k.small);
        for (int f = 1; f < 64; ++f) frame(k.small, k.small);
        for (int f = 0; f < 70; ++f) frame(0.0f, 0.0f);
        EXPECT_TRUE(zeroedFrame) << "the fixture must drive a sum invalid";
        // The side works again: a steady full-scale signal is limited to T.
        for (int f = 0; f < 70; ++f) frame(1.0f, 1.0f);
        EXPECT_NEAR(c->gainLeft, 0.25f, 1e-3f);
        EXPECT_NEAR(c->gainRight, 0.25f, 1e-3f);
    }
}

}  // namespace
}  // namespace kestrune
