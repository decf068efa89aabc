// Tests for the low-shelf bass boost.
#include "synth/effects/bass_boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

// Shared by every test. The corner test's 294-sample period assumes this 44100 Hz rate.
const RateConstants kRates = makeRateConstants(44100);

BassBoost makeBoost(float amount) {
    BassBoost b{};
    b.reset();
    b.set(amount, kRates);
    return b;
}

// Renders a stereo signal in engine-sized blocks.
void renderBlocks(BassBoost& b, std::vector<float>& buf) {
    const int frames = static_cast<int>(buf.size() / 2);
    // Frames are interleaved left and right, so a block starts at 2 * start, and the last block is
    // shorter when frames is not a multiple of 128.
    for (int start = 0; start < frames; start += 128) {
        const int n = std::min(128, frames - start);
        b.render(buf.data() + 2 * start, n);
    }
}

TEST(BassBoost, DcSettlesAtShelfGainSquared) {
    for (float amount : {128.0f, 64.0f, 30.0f, 0.6f}) {
        SCOPED_TRACE(amount);
        BassBoost b = makeBoost(amount);
        const float vL = 0.25f, vR = -0.5f;
        std::vector<float> buf(2 * 40000);
        for (size_t i = 0; i < buf.size(); i += 2) {
            buf[i] = vL;
            buf[i + 1] = vR;
        }
        renderBlocks(b, buf);
        // Single-precision coefficients put the DC gain within about 1e-3 of A^2.
        const double a2 = std::exp2(amount / 64.0);
        // The settled output is A^2 times the input plus 2^-18, which the silence test isolates.
        const double off = std::ldexp(1.0, -18);
        EXPECT_NEAR(buf[buf.size() - 2], a2 * (vL + off), 2e-3 * a2 * std::fabs(vL));
        EXPECT_NEAR(buf[buf.size() - 1], a2 * (vR + off), 2e-3 * a2 * std::fabs(vR));
    }
}

TEST(BassBoost, SilenceSettlesAtOffsetTimesGain) {
    BassBoost b = makeBoost(128.0f);
    std::vector<float> buf(2 * 40000, 0.0f);
    renderBlocks(b, buf);
    // With no input, only the 2^-18 term is left, times A^2 = 4 at amount 128.
    const double expected = 4.0 * std::ldexp(1.0, -18);
    EXPECT_NEAR(buf[buf.size() - 1], expected, 2e-3 * expected);
    EXPECT_NEAR(buf[buf.size() - 2], expected, 2e-3 * expected);
}

// Amplitude of a settled sine response, measured by correlation over whole periods.
double sineGain(float amount, int period) {
    BassBoost b = makeBoost(amount);
    // The input runs 30000 frames plus 20 whole periods, and only the last 20 periods are measured
    // after settling.
    const int frames = 30000 + 20 * period;
    std::vector<float> buf(2 * frames);
    const double w = 2.0 * M_PI / period;
    for (int i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = 0.5f * std::sin(w * i);
    renderBlocks(b, buf);
    double s = 0.0, c = 0.0;
    for (int i = frames - 20 * period; i < frames; ++i) {
        s += buf[2 * i + 1] * std::sin(w * i);
        c += buf[2 * i + 1] * std::cos(w * i);
    }
    // Correlating with sin and cos gives amplitude times N / 2 over N samples, so multiplying by 2
    // / N and dividing by the 0.5 input amplitude leaves the gain.
    return std::hypot(s, c) * 2.0 / (20 * period) / 0.5;
}

TEST(BassBoost, GainAtCornerIsShelfAmount) {
    // 44100 / 150 = 294 samples per period.
    for (float amount : {128.0f, 64.0f}) {
        SCOPED_TRACE(amount);
        // At the corner the gain is A = 2^(amount / 128), so amount 128 gives 2, between unity and
        // the DC gain of 4.
        EXPECT_NEAR(sineGain(amount, 294), std::exp2(amount / 128.0), 2e-3);
    }
}

TEST(BassBoost, NyquistPassesAtUnityGain) {
    BassBoost b = makeBoost(128.0f);
    std::vector<float> buf(2 * 4000);
    for (int i = 0; i < 4000; ++i) buf[2 * i] = buf[2 * i + 1] = (i & 1) ? -0.5f : 0.5f;
    renderBlocks(b, buf);
    // The DC part of the response is 4 x the offset; the alternating part has gain 1.
    const float last = buf[buf.size() - 1], prev = buf[buf.size() - 3];
    // The input alternates +0.5 and -0.5 on each frame. Subtracting two consecutive right-channel
    // outputs cancels the constant part, and halving leaves the alternating amplitude.
    EXPECT_NEAR((prev - last) * 0.5f, 0.5f, 1e-4f);
}

TEST(BassBoost, OffPassesBitForBitAndKeepsState) {
    // These three amounts all count as off, while 0.6 counts as on in the last test.
    for (float off : {0.0f, 0.3f, 0.5f}) {
        SCOPED_TRACE(off);
        BassBoost b = makeBoost(100.0f);
        std::vector<float> warm(2 * 300, 0.3f);
        renderBlocks(b, warm);
        // The snapshot lets the filter history and coefficients be checked bit for bit after the
        // bypassed block.
        const BassBoost before = b;

        b.set(off, kRates);
        EXPECT_EQ(b.enabled, 0);
        std::vector<float> buf(2 * 128);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = 0.01f * static_cast<float>(i);
        const std::vector<float> original = buf;
        b.render(buf.data(), 128);
        EXPECT_EQ(0, std::memcmp(buf.data(), original.data(), buf.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(b.x1, before.x1, sizeof b.x1));
        EXPECT_EQ(0, std::memcmp(b.y2, before.y2, sizeof b.y2));
        EXPECT_EQ(b.b0, before.b0);
    }
}

TEST(BassBoost, ResumesFromStateLeftWhenSwitchedOff) {
    // A boost switched off for a frame continues exactly as if that frame had not happened.
    BassBoost paused = makeBoost(90.0f);
    BassBoost steady = makeBoost(90.0f);
    std::vector<float> a(2 * 128), b(2 * 128);
    for (int i = 0; i < 256; ++i) a[i] = b[i] = std::sin(0.05f * static_cast<float>(i));
    paused.render(a.data(), 128);
    steady.render(b.data(), 128);

    const float off = 0.4f, on = 90.0f;
    paused.set(off, kRates);
    std::vector<float> skipped(2 * 128, 0.7f);
    paused.render(skipped.data(), 128);
    // Setting the same amount and rates again rebuilds the same coefficients, so only the
    // untouched history decides the next block.
    paused.set(on, kRates);

    for (int i = 0; i < 256; ++i) a[i] = b[i] = std::cos(0.03f * static_cast<float>(i));
    paused.render(a.data(), 128);
    steady.render(b.data(), 128);
    // 256 floats are 128 stereo frames, and memcmp demands bit-identical output from both filters.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(BassBoost, SmallModulatedAmountIsOn) {
    BassBoost b = makeBoost(0.6f);
    EXPECT_EQ(b.enabled, 1);
    // About 0.06 dB of boost at DC (the float coefficients are good to about 0.005 dB).
    const double dcGain = (b.b0 + b.b1 + b.b2) / (1.0 + b.a1 + b.a2);
    EXPECT_NEAR(20.0 * std::log10(dcGain), 0.0564, 0.015);
}

}  // namespace
}  // namespace kestrune
