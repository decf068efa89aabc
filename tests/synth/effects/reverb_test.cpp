// Tests for the song-wide reverb.
#include "synth/effects/reverb.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/full/effects/reverb_combs.h"

namespace kestrune {
namespace {

constexpr int N = 128;
const RateConstants kRates = makeRateConstants(44100);

std::unique_ptr<Reverb> makeReverb(float decay, float brightness, float lowCut, float input) {
    auto r = std::make_unique<Reverb>();
    r->init(44100);
    const float s[4] = {decay, brightness, lowCut, input};
    r->set(s, kRates);
    return r;
}

// Feeds send (a multiple of N long) frame by frame, returns what was added to a zeroed mix.
std::vector<float> run(Reverb& r, const std::vector<float>& send) {
    std::vector<float> mix(2 * send.size(), 0.0f);
    for (size_t start = 0; start < send.size(); start += N) {
        r.render(send.data() + start, mix.data() + 2 * start, N);
    }
    return mix;
}

TEST(Reverb, DecayTimeRaisesBaseGainsToPower) {
    struct Case {
        float decay;
        double exponent;
    };
    for (Case c : {Case{63, 1.0}, Case{31, 4.0}, Case{127, 0.25}}) {
        SCOPED_TRACE(c.decay);
        auto r = makeReverb(c.decay, 64, 0, 64);
        for (int i = 0; i < 6; ++i) {
            const float got = i < 4 ? r->combGain[i] : r->allpassGain[i - 4];
            const double want = std::pow(double(REVERB_BASE_GAINS[i]), c.exponent);
            EXPECT_NEAR(got, want, 2e-6 * want) << "gain " << i;
        }
    }
    auto unity = makeReverb(63, 64, 0, 64);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(unity->combGain[i], REVERB_BASE_GAINS[i]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(unity->allpassGain[i], REVERB_BASE_GAINS[4 + i]);
}

TEST(Reverb, DecayTimeZeroOpensTheCombLoops) {
    auto r = makeReverb(0, 128, 0, 128);
    for (float g : r->combGain) EXPECT_EQ(g, 0.0f);
    // The all-passes keep a (tiny) gain: 4096th powers of numbers just below 1.
    EXPECT_GT(r->allpassGain[0], 0.0f);
    EXPECT_LT(r->allpassGain[0], 1e-9f);
}

TEST(Reverb, CoefficientsFollowSettingsAndRate) {
    const float s[4] = {63, 64, 64, 32};
    const RateConstants rates48 = makeRateConstants(48000);
    Reverb r{};
    r.init(48000);
    r.set(s, rates48);
    // The one-poles keep their corners: their poles are those of 44100 Hz to the power of the
    // rate ratio.
    EXPECT_NEAR(r.combDamp, 1.0 - std::pow(0.5, double(rates48.rateRatio)), 1e-6);
    EXPECT_NEAR(r.outCutCoef, 1.0 - std::pow(1.0 - 0.0625, double(rates48.rateRatio)), 1e-6);
    EXPECT_FLOAT_EQ(r.inputScale, 0.25f);
    // The lines stretch with the rate, so that a pass keeps its gain (e = 1 at 63).
    EXPECT_NEAR(r.combGain[0], REVERB_BASE_GAINS[0], 1e-6);
    for (int line = 0; line < 12; ++line) {
        EXPECT_EQ(r.lengths[line], std::ceil(REVERB_LINE_LENGTHS[line] * 48000.0 / 44100.0))
            << line;
    }
}

// The lines at the highest rate fit the record, and a rate beyond it keeps them inside.
TEST(Reverb, LinesFitTheRecordAtEveryRate) {
    for (int rate : {8000, 44100, 96000, REVERB_MAX_RATE, 192000}) {
        Reverb r{};
        r.init(rate);
        for (int line = 0; line < 12; ++line) {
            EXPECT_GE(r.lengths[line], 1) << rate;
            EXPECT_LE(r.lengths[line], reverbLineCapacity(line)) << rate;
            if (rate == 44100) {
                EXPECT_EQ(r.lengths[line], REVERB_LINE_LENGTHS[line]);
            }
        }
    }
}

TEST(Reverb, SettingsThatSilenceTheOutput) {
    struct Case {
        const char* name;
        float brightness, lowCut, tolerance;
    };
    // brightness 0 keeps the combs at exactly 0; lowCut 128 makes the low-cut state follow y, up
    // to the rounding of c + (y - c).
    for (Case c : {Case{"brightness 0", 0, 0, 0}, Case{"lowCut 128", 128, 128, 1e-6f}}) {
        SCOPED_TRACE(c.name);
        auto r = makeReverb(100, c.brightness, c.lowCut, 128);
        std::vector<float> send(4 * N, 0.0f);
        for (size_t i = 0; i < send.size(); i += 37) send[i] = 0.8f;
        std::vector<float> mix(2 * send.size(), 0.125f);
        for (size_t start = 0; start < send.size(); start += N) {
            r->render(send.data() + start, mix.data() + 2 * start, N);
        }
        for (float v : mix) ASSERT_NEAR(v, 0.125f, c.tolerance);
    }
}

TEST(Reverb, ImpulseReturnsAfterEachCombWithAlternatingSigns) {
    // Fully open combs: each comb holds the impulse for exactly its length, then returns it times
    // its gain and both all-pass direct paths. The first sample cancels because of the signs.
    auto r = makeReverb(63, 128, 0, 128);
    std::vector<float> send(16 * N, 0.0f);
    send[0] = 1.0f;
    const std::vector<float> mix = run(*r, send);
    EXPECT_EQ(mix[0], 0.0f);
    EXPECT_EQ(mix[1], 0.0f);
    const float ap = REVERB_BASE_GAINS[4] * REVERB_BASE_GAINS[5];
    struct Echo {
        int side, sample;
        float value;
    };
    const float* g = REVERB_BASE_GAINS;
    const Echo echoes[] = {{0, 1309, g[0] * ap},  {0, 1635, -g[1] * ap}, {0, 1811, g[2] * ap},
                           {0, 1926, -g[3] * ap}, {1, 1327, g[0] * ap},  {1, 1631, -g[1] * ap},
                           {1, 1833, g[2] * ap},  {1, 1901, -g[3] * ap}};
    for (const Echo& e : echoes) {
        SCOPED_TRACE(e.sample);
        EXPECT_NEAR(mix[2 * e.sample + e.side], e.value, 1e-3f);
        // The other side has at most a faint all-pass echo: its lines have other lengths.
        EXPECT_LT(std::fabs(mix[2 * e.sample + 1 - e.side]), 1e-2f);
    }
    // Between the start and the first return only the constant offset circulates.
    for (int i = 1; i < 1309; ++i) ASSERT_LT(std::fabs(mix[2 * i]), 1e-3f) << i;
}

TEST(Reverb, UnderflowInAFrameClearsTheState) {
    auto r = makeReverb(100, 100, 10, 1);
    std::vector<float> send(12 * N, 0.0f);
    send[5] = 100.0f;
    run(*r, send);  // long enough for the combs to return the impulse
    const float combGain = r->combGain[0];

    // An ordinary frame leaves the running tail alone.
    std::vector<float> frame(N, 0.0f);
    std::vector<float> mix(2 * N, 0.0f);
    r->render(frame.data(), mix.data(), N);
    ASSERT_NE(r->positions[0], 0);
    ASSERT_NE(r->combState[0], 0.0f);

    // 1e-37 scaled by 1/128 is below the normal range: the frame underflows.
    frame[7] = 1e-37f;
    std::fill(mix.begin(), mix.end(), 0.0f);
    r->render(frame.data(), mix.data(), N);
    EXPECT_NE(mix, std::vector<float>(2 * N, 0.0f));  // that frame's output was still added
    for (int32_t p : r->positions) EXPECT_EQ(p, 0);
    for (float z : r->combState) EXPECT_EQ(z, 0.0f);
    for (float z : r->outCutState) EXPECT_EQ(z, 0.0f);
    for (float v : r->lines) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(r->combGain[0], combGain);
}

// The combs side by side must give what each comb computes alone, sample by sample, across
// line wraps and frame lengths off the lanes' block of four.
TEST(Reverb, CombsInLanesMatchEachCombAlone) {
    auto laned = makeReverb(90, 70, 10, 100);
    for (int i = 0; i < REVERB_LINES_TOTAL; ++i) {
        laned->lines[i] = std::sin(0.37f * static_cast<float>(i)) * 0.5f;
    }
    // Each comb line a few samples before its wrap, at different distances.
    for (int line : {0, 1, 2, 3, 6, 7, 8, 9}) {
        laned->positions[line] = laned->lengths[line] - 3 - 9 * line;
    }
    auto alone = std::make_unique<Reverb>(*laned);
    float sum[2][MAX_FRAME_SAMPLES];
    float* const sums[2] = {sum[0], sum[1]};
    float input[MAX_FRAME_SAMPLES];
    int start = 0;
    for (int frames : {128, 61, 127, 3, MAX_FRAME_SAMPLES}) {
        for (int i = 0; i < frames; ++i) input[i] = std::cos(0.1f * static_cast<float>(start + i));
        renderReverbCombs(*laned, input, sums, frames);
        for (int i = 0; i < frames; ++i) {
            for (int b = 0; b < 2; ++b) {
                float y = 0.0f;
                for (int j = 0; j < 4; ++j) {
                    const int line = b * 6 + j;
                    float* ring = alone->lines + reverbLineOffset(line);
                    int32_t& p = alone->positions[line];
                    const float g = alone->combGain[j];
                    const float v = (j & 1) == 0 ? ring[p] * g + input[i] : ring[p] * g - input[i];
                    float& z = alone->combState[b * 4 + j];
                    z = z + alone->combDamp * (v - z);
                    ring[p] = z;
                    y = j == 0 ? z : y + z;
                    if (++p == alone->lengths[line]) p = 0;
                }
                ASSERT_EQ(std::bit_cast<uint32_t>(sum[b][i]), std::bit_cast<uint32_t>(y))
                    << "frame of " << frames << ", sample " << i << ", bank " << b;
            }
        }
        start += frames;
    }
    for (int line = 0; line < 12; ++line) EXPECT_EQ(laned->positions[line], alone->positions[line]);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(laned->combState[k], alone->combState[k]);
    for (int i = 0; i < REVERB_LINES_TOTAL; ++i) ASSERT_EQ(laned->lines[i], alone->lines[i]) << i;
}

// The engine starts its reverb with initCleared on a record it has just cleared: the same record
// as init gives from any contents.
TEST(Reverb, InitClearedOnAZeroRecordIsInit) {
    for (int32_t rate : {22050, 44100, 96000}) {
        SCOPED_TRACE(rate);
        auto initialized = std::make_unique<Reverb>();
        auto cleared = std::make_unique<Reverb>();
        std::memset(static_cast<void*>(initialized.get()), 0x5A, sizeof(Reverb));
        std::memset(static_cast<void*>(cleared.get()), 0, sizeof(Reverb));
        initialized->init(rate);
        cleared->initCleared(rate);
        EXPECT_EQ(std::memcmp(initialized.get(), cleared.get(), sizeof(Reverb)), 0);
        EXPECT_GT(cleared->lengths[11], 0);
    }
}

}  // namespace
}  // namespace kestrune
