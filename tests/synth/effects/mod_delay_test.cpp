// Tests for the modulated delay line in its chorus and song-wide forms.
#include "synth/effects/mod_delay.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

const RateConstants kRates = makeRateConstants(44100);
constexpr double kOffset = 3.814697265625e-06;

// A ModDelay with rings of its own, as the engine provides them.
struct DelayFixture {
    std::vector<float> left, right;
    ModDelay delay{};

    explicit DelayFixture(int length) : left(length, 1.0f), right(length, 1.0f) {
        delay.ringLeft = left.data();
        delay.ringRight = right.data();
        delay.indexMask = length - 1;
        delay.init();
    }
    void set(std::array<float, 7> s) { delay.set(s.data(), kRates); }
};

// wet, feedback, delayLeft, delayRight, modRate, modDepth, modPhase.
std::array<float, 7> fixedDelay(float left, float right) {
    return {128.0f, 64.0f, left, right, 64.0f, 0.0f, 64.0f};
}

std::vector<float> noise(int count, uint32_t seed) {
    std::vector<float> v(count);
    for (float& x : v) {
        seed = nextRandom(seed);
        x = static_cast<float>(static_cast<int32_t>(seed)) * 4.656613e-10f * 0.5f;
    }
    return v;
}

TEST(ModDelay, InitClearsRingsAndPositions) {
    DelayFixture f(2048);
    EXPECT_EQ(f.delay.writeIndex, 0);
    EXPECT_EQ(f.delay.phase, 0u);
    for (int i = 0; i < 2048; ++i) ASSERT_TRUE(f.left[i] == 0.0f && f.right[i] == 0.0f) << i;
}

TEST(ModDelay, SetConvertsSettings) {
    struct Case {
        std::array<float, 7> s;
        float wet, dry, feedback;
        int32_t left, right, depth;
        uint32_t step, offset;
    };
    const Case cases[] = {
        {{128, 64, 3, 5, 128, 0, 64}, 1.0f, 0.0f, 0.0f, 24, 40, 0, 1973916u, 0u},
        {{0, 0, 0, 128, 64, 128, 0}, -1.0f, 0.0f, -1.0f, 0, 1024, 1023, 61685u, 0x80000000u},
        {{96, 128, 1.5f, 2, 0, 64, 128}, 0.5f, 0.5f, 1.0f, 12, 16, 512, 1928u, 0x80000000u},
        {{64, 96, 0, 0, 0, 1, 192}, 0.0f, 1.0f, 0.5f, 0, 0, 8, 1928u, 0u},
    };
    for (const Case& c : cases) {
        DelayFixture f(2048);
        f.set(c.s);
        EXPECT_EQ(f.delay.wetGain, c.wet);
        EXPECT_EQ(f.delay.dryGain, c.dry);
        EXPECT_EQ(f.delay.feedbackGain, c.feedback);
        EXPECT_EQ(f.delay.baseDelayLeft, c.left);
        EXPECT_EQ(f.delay.baseDelayRight, c.right);
        EXPECT_EQ(f.delay.depthSamples, c.depth);
        EXPECT_EQ(f.delay.phaseStep, c.step);
        EXPECT_EQ(f.delay.phaseOffset, c.offset);
    }
    // The song-wide ring steps by 248 samples.
    DelayFixture song(32768);
    song.set(fixedDelay(2, 128));
    EXPECT_EQ(song.delay.baseDelayLeft, 496);
    EXPECT_EQ(song.delay.baseDelayRight, 31744);
}

// With no modulation the right tap is the base delay and the left tap one sample shorter,
// in both the channel form and the send form.
TEST(ModDelay, FixedTapsRightBaseLeftOneShorter) {
    struct Case {
        int ring;
        float left, right;
        bool send;
    };
    const Case cases[] = {
        {2048, 3, 5, false}, {2048, 128, 7, false}, {32768, 2, 1, true}, {32768, 0.5f, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ring << " " << c.left << " " << c.right);
        DelayFixture f(c.ring);
        f.set(fixedDelay(c.left, c.right));
        const int dL = f.delay.baseDelayLeft - 1, dR = f.delay.baseDelayRight;
        const int frames = std::max(dL, dR) + 600;
        const std::vector<float> in = noise(frames, 7);
        std::vector<float> out(2 * frames, 0.0f);
        std::vector<float> mix(2 * frames, 0.25f);
        for (int start = 0; start < frames; start += 128) {
            const int n = std::min(128, frames - start);
            if (c.send) {
                f.delay.renderSend(in.data() + start, mix.data() + 2 * start, n);
            } else {
                for (int i = start; i < start + n; ++i) {
                    out[2 * i] = in[i];
                    out[2 * i + 1] = -in[i];
                }
                f.delay.renderChannel(out.data() + 2 * start, n);
            }
        }
        for (int i = 0; i < frames; ++i) {
            const double l = i >= dL ? in[i - dL] + kOffset : 0.0;
            const double r = i >= dR ? (c.send ? in[i - dR] : -in[i - dR]) + kOffset : 0.0;
            if (c.send) {
                ASSERT_NEAR(mix[2 * i], 0.25 + l, 1e-6) << i;
                ASSERT_NEAR(mix[2 * i + 1], 0.25 + r, 1e-6) << i;
            } else {
                ASSERT_NEAR(out[2 * i], l, 1e-6) << i;
                ASSERT_NEAR(out[2 * i + 1], r, 1e-6) << i;
            }
        }
    }
}

// Settings of 0 in a channel strip read the slots around the write position: the left side
// hears the input 2047 samples late, the right side 2048 samples late.
TEST(ModDelay, SmallestChannelDelaysWrapTheRing) {
    DelayFixture f(2048);
    f.set(fixedDelay(0, 0));
    const int frames = 2048 * 3;
    const std::vector<float> in = noise(frames, 11);
    std::vector<float> buf(2 * frames);
    for (int i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = in[i];
    for (int start = 0; start < frames; start += 128)
        f.delay.renderChannel(buf.data() + 2 * start, 128);
    for (int i = 2048; i < frames; ++i) {
        ASSERT_NEAR(buf[2 * i], in[i - 2047] + kOffset, 1e-6) << i;
        ASSERT_NEAR(buf[2 * i + 1], in[i - 2048] + kOffset, 1e-6) << i;
    }
}

// Delays and sweep keep their times at other rates; above 44100 Hz the longest settings are held
// at the ring's end rather than reaching round it to a short echo.
TEST(ModDelay, DelaysKeepTheirTimeUpToTheRingsEnd) {
    struct Case {
        int length, rate;
        float delay, depth;
        int32_t base, sweep;
    };
    const Case cases[] = {
        {32768, 44100, 66, 2, 16368, 16},       // the embedded song's right echo, 371 ms
        {32768, 22050, 66, 2, 8184, 8},         // the same time
        {32768, 48000, 66, 2, 17816, 17},       // the same time, within a sample
        {32768, 96000, 66, 2, 32767 - 35, 35},  // 371 ms would be 35631 samples: held at the end
        {2048, 96000, 128, 128, 0, 2047},       // a chorus's sweep fills its whole ring
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.length) + " at " + std::to_string(k.rate));
        DelayFixture f(k.length);
        const std::array<float, 7> s = {128.0f, 64.0f, k.delay, k.delay, 64.0f, k.depth, 64.0f};
        f.delay.set(s.data(), makeRateConstants(k.rate));
        EXPECT_EQ(f.delay.baseDelayLeft, k.base);
        EXPECT_EQ(f.delay.baseDelayRight, k.base);
        EXPECT_EQ(f.delay.depthSamples, k.sweep);
    }
}

TEST(ModDelay, WetAndDryMix) {
    struct Case {
        float wet;
        double wetGain, dryGain;
    };
    for (const Case& c : {Case{96, 0.5, 0.5}, Case{0, -1.0, 0.0}, Case{32, -0.5, 0.5}}) {
        SCOPED_TRACE(c.wet);
        DelayFixture f(2048);
        f.set({c.wet, 64, 2, 2, 64, 0, 64});
        const std::vector<float> in = noise(256, 3);
        std::vector<float> buf(512);
        for (int i = 0; i < 256; ++i) buf[2 * i] = buf[2 * i + 1] = in[i];
        f.delay.renderChannel(buf.data(), 128);
        f.delay.renderChannel(buf.data() + 256, 128);
        for (int i = 16; i < 256; ++i) {
            const double dry = in[i] + kOffset;
            ASSERT_NEAR(buf[2 * i + 1], c.wetGain * (in[i - 16] + kOffset) + c.dryGain * dry, 1e-6);
            ASSERT_NEAR(buf[2 * i], c.wetGain * (in[i - 15] + kOffset) + c.dryGain * dry, 1e-6);
        }
    }
}

TEST(ModDelay, FullNegativeFeedbackFlipsSignEachPass) {
    DelayFixture f(2048);
    f.set({128, 0, 5, 5, 64, 0, 64});  // 40 samples right, 39 left, feedback -1
    std::vector<float> buf(2 * 256, 0.0f);
    buf[0] = buf[1] = 1.0f;
    f.delay.renderChannel(buf.data(), 128);
    f.delay.renderChannel(buf.data() + 256, 128);
    for (int pass = 1; pass <= 6; ++pass) {
        const float sign = (pass & 1) ? 1.0f : -1.0f;
        EXPECT_NEAR(buf[2 * (40 * pass) + 1], sign, 1e-5) << pass;
        EXPECT_NEAR(buf[2 * (39 * pass)], sign, 1e-5) << pass;
    }
}

// A ramp input turns each output into a reading of the tap's delay, so the triangle sweep,
// its depth, the fraction and the right side's phase offset can be checked sample by sample.
TEST(ModDelay, TriangleSweepsTapDelay) {
    for (float modPhase : {0.0f, 64.0f, 96.0f}) {
        SCOPED_TRACE(modPhase);
        DelayFixture f(2048);
        f.set({128, 64, 10, 12, 128, 64, modPhase});
        const double scale = 1.0 / 4096.0;
        const int frames = 128 * 40;
        std::vector<float> buf(2 * frames);
        for (int i = 0; i < frames; ++i)
            buf[2 * i] = buf[2 * i + 1] = static_cast<float>(i * scale);
        for (int start = 0; start < frames; start += 128)
            f.delay.renderChannel(buf.data() + 2 * start, 128);

        const double step = 1973916.0 / 4294967296.0;  // cycles per sample at modRate 128
        const double offset = (modPhase - 64.0) / 128.0;
        auto tri = [](double cycles) {
            const double p = cycles - std::floor(cycles);
            return p < 0.5 ? 2.0 * p : 2.0 - 2.0 * p;
        };
        for (int i = 700; i < frames; ++i) {
            const double leftDelay = 80 - 1 + 512 * tri(i * step);
            const double rightDelay = 96 + 512 * tri(i * step + offset);
            ASSERT_NEAR(i - (buf[2 * i] - kOffset) / scale, leftDelay, 5e-3) << i;
            ASSERT_NEAR(i - (buf[2 * i + 1] - kOffset) / scale, rightDelay, 5e-3) << i;
        }
    }
}

TEST(ModDelay, CentredWetFreezesTheUnit) {
    DelayFixture f(2048);
    f.set({128, 64, 4, 4, 100, 40, 64});
    std::vector<float> buf(2 * 128);
    for (int i = 0; i < 256; ++i) buf[i] = 0.5f;
    f.delay.renderChannel(buf.data(), 128);
    const ModDelay before = f.delay;
    const std::vector<float> leftBefore = f.left, rightBefore = f.right;

    f.set({64, 64, 4, 4, 100, 40, 64});
    const std::vector<float> in = noise(256, 5);
    buf = in;
    f.delay.renderChannel(buf.data(), 128);
    EXPECT_EQ(0, std::memcmp(buf.data(), in.data(), in.size() * sizeof(float)));
    std::vector<float> mix(256, 0.125f);
    f.delay.renderSend(in.data(), mix.data(), 128);
    for (float m : mix) ASSERT_EQ(m, 0.125f);
    EXPECT_EQ(f.delay.writeIndex, before.writeIndex);
    EXPECT_EQ(f.delay.phase, before.phase);
    EXPECT_EQ(f.left, leftBefore);
    EXPECT_EQ(f.right, rightBefore);

    // Resuming plays the old ring contents: the 0.5 written before the pause comes back.
    f.set({128, 64, 4, 4, 100, 0, 64});
    std::vector<float> silent(2 * 128, 0.0f);
    f.delay.renderChannel(silent.data(), 128);
    EXPECT_NEAR(silent[1], 0.5, 1e-5);
}

TEST(ModDelay, SetKeepsPhaseAndRing) {
    DelayFixture f(2048);
    f.set({128, 100, 4, 4, 100, 40, 64});
    std::vector<float> buf = noise(256, 9);
    f.delay.renderChannel(buf.data(), 128);
    const ModDelay before = f.delay;
    const std::vector<float> leftBefore = f.left;
    f.set({20, 10, 1, 9, 3, 90, 0});
    EXPECT_EQ(f.delay.phase, before.phase);
    EXPECT_EQ(f.delay.writeIndex, before.writeIndex);
    EXPECT_EQ(f.left, leftBefore);
}

}  // namespace
}  // namespace kestrune
