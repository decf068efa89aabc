#include "synth/dsp/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

// Only the rate ratio reaches the filter.
RateConstants ratesFor(float sampleRate) {
    RateConstants r{};
    r.rateRatio = 44100.0f / sampleRate;
    return r;
}

const RateConstants RATES_44K = ratesFor(44100.0f);

Filter makeFilter(float mode, float cutoff, float resonance) {
    Filter f{};
    f.reset();
    const float settings[3] = {mode, cutoff, resonance};
    f.set(settings, RATES_44K);
    return f;
}

std::vector<float> sine(float hz, int count) {
    std::vector<float> v(count);
    // Double precision keeps the phase clean for long runs.
    for (int i = 0; i < count; ++i)
        v[i] = static_cast<float>(std::sin(6.283185307179586 * hz * i / 44100.0));
    return v;
}

// Gain over the second half of a long sine, after the filter has settled. The level is
// low enough that the ladder's soft clip stays linear.
float gainAt(Filter f, float hz) {
    const int n = 44100;
    const float level = 0.01f;
    std::vector<float> v = sine(hz, n);
    for (float& x : v) x *= level;
    f.render(v.data(), v.data(), n);
    // Half the peak-to-peak swing, so the small settled offset does not count.
    float lo = v[n / 2], hi = v[n / 2];
    for (int i = n / 2; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    return (hi - lo) * 0.5f / level;
}

TEST(Filter, CoefficientsAtTheEndsOfTheRanges) {
    Filter sv = makeFilter(1, 128, 0);
    EXPECT_EQ(sv.freq, 1.0f);
    EXPECT_EQ(sv.damp, 1.0f);
    EXPECT_EQ(makeFilter(1, 64, 0).freq, 1.0f / 32.0f);
    EXPECT_EQ(makeFilter(1, 0, 64).freq, 1.0f / 1024.0f);
    EXPECT_EQ(makeFilter(1, 0, 64).damp, 0.5f);

    // Cutoff 128: w = 0.25, u = 0.75, k = 0.25 + 0.1875 * 0.8.
    Filter ladder = makeFilter(6, 128, 0);
    EXPECT_FLOAT_EQ(ladder.ladderGain, 0.4f);
    EXPECT_FLOAT_EQ(ladder.ladderPole, 0.2f);
    EXPECT_EQ(ladder.ladderFeedback, 0.0f);
    // Full resonance: 4 * (1 + 0.5 * u * (w + 5.6 * u^2)).
    EXPECT_NEAR(makeFilter(7, 128, 128).ladderFeedback, 9.1f, 1e-5f);

    // At 48 kHz the same cutoff gives a proportionally smaller coefficient.
    Filter f48{};
    const float s[3] = {1, 128, 0};
    f48.set(s, ratesFor(48000.0f));
    EXPECT_NEAR(f48.freq, 44100.0f / 48000.0f, 1e-6f);
}

TEST(Filter, EachCoefficientBranchLeavesTheOtherFamilyAlone) {
    Filter f = makeFilter(6, 100, 90);
    const float gain = f.ladderGain, pole = f.ladderPole, feedback = f.ladderFeedback;
    const float sv[3] = {2, 10, 20};
    f.set(sv, RATES_44K);
    EXPECT_EQ(f.ladderGain, gain);
    EXPECT_EQ(f.ladderPole, pole);
    EXPECT_EQ(f.ladderFeedback, feedback);

    const float freq = f.freq, damp = f.damp;
    const float ladder[3] = {7, 50, 60};
    f.set(ladder, RATES_44K);
    EXPECT_EQ(f.freq, freq);
    EXPECT_EQ(f.damp, damp);
    EXPECT_NE(f.ladderGain, gain);
}

TEST(Filter, FirstSampleOfAStepFollowsTheTwoPasses) {
    // F = 0.5, q = 1, x = 1 from rest: the second pass gives L 0.25, B 0.625, H 0.25.
    struct Case {
        float mode;
        float expected;
    };
    const Case cases[] = {{1, 0.25f}, {2, 0.625f}, {3, 0.25f}, {4, 0.5f}, {5, 1.125f}};
    for (const Case& c : cases) {
        Filter f = makeFilter(c.mode, 128, 0);
        f.freq = 0.5f;
        float x = 1.0f;
        f.render(&x, &x, 1);
        EXPECT_NEAR(x, c.expected, 2e-5f) << "mode " << c.mode;
    }

    // Ladder at cutoff 128 (k 0.4, pole 0.2), no feedback.
    Filter lp = makeFilter(6, 128, 0);
    float y = 1.0f;
    lp.render(&y, &y, 1);
    EXPECT_NEAR(y, 0.1479298f, 1e-6f);
    EXPECT_EQ(lp.ladderIn, 1.0f);
    Filter hp = makeFilter(7, 128, 0);
    float z = 1.0f;
    hp.render(&z, &z, 1);
    EXPECT_NEAR(z, 1.0f - 0.1479298f, 1e-6f);
}

TEST(Filter, FrequencyResponse) {
    // Cutoff 64 puts the state-variable corner near 440 Hz and the ladder's lower.
    struct Case {
        float mode, cutoff;
        float lowHz, lowMin, lowMax;
        float highHz, highMin, highMax;
    };
    const Case cases[] = {
        {1, 64, 55, 0.95f, 1.05f, 7040, 0.0f, 0.01f},    // low-pass
        {3, 64, 55, 0.0f, 0.02f, 7040, 0.95f, 1.05f},    // high-pass
        {2, 64, 27.5f, 0.0f, 0.1f, 14080, 0.0f, 0.05f},  // band-pass: both ends low
        {4, 64, 27.5f, 0.95f, 1.05f, 14080, 0.95f, 1.1f},
        {6, 64, 55, 0.9f, 1.05f, 7040, 0.0f, 0.001f},    // ladder low-pass
        {7, 96, 27.5f, 0.0f, 0.15f, 14080, 0.9f, 1.1f},  // ladder high-pass
    };
    for (const Case& c : cases) {
        const Filter f = makeFilter(c.mode, c.cutoff, 0);
        const float low = gainAt(f, c.lowHz);
        const float high = gainAt(f, c.highHz);
        EXPECT_GE(low, c.lowMin) << "mode " << c.mode;
        EXPECT_LE(low, c.lowMax) << "mode " << c.mode;
        EXPECT_GE(high, c.highMin) << "mode " << c.mode;
        EXPECT_LE(high, c.highMax) << "mode " << c.mode;
    }
    // The band-pass peaks and the notch dips near the corner.
    EXPECT_GT(gainAt(makeFilter(2, 64, 0), 440), 0.8f);
    EXPECT_LT(gainAt(makeFilter(4, 64, 0), 440), 0.2f);
    // Resonance raises the band-pass peak.
    EXPECT_GT(gainAt(makeFilter(2, 64, 120), 440), 2.0f);
}

TEST(Filter, BypassCopiesOrLeavesInPlace) {
    Filter f = makeFilter(0, 64, 64);
    f.low = 0.125f;
    f.ladder4 = -0.5f;
    const Filter before = f;
    std::vector<float> v = sine(300, 64);
    const std::vector<float> original = v;
    f.render(v.data(), v.data(), 64);
    EXPECT_EQ(v, original);
    std::vector<float> out(64, 9.0f);
    f.render(v.data(), out.data(), 64);
    EXPECT_EQ(out, original);
    EXPECT_EQ(f.low, before.low);
    EXPECT_EQ(f.band, before.band);
    EXPECT_EQ(f.ladder4, before.ladder4);
}

TEST(Filter, StateCarriesAcrossCalls) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) {
        Filter whole = makeFilter(mode, 80, 100);
        Filter split = whole;
        std::vector<float> a = sine(700, 300);
        std::vector<float> b = a;
        whole.render(a.data(), a.data(), 300);
        split.render(b.data(), b.data(), 128);
        split.render(b.data() + 128, b.data() + 128, 172);
        EXPECT_EQ(a, b) << "mode " << mode;
    }
}

TEST(Filter, StrideTwoProcessesOneSideOnly) {
    for (float mode : {0.0f, 1.0f, 3.0f, 5.0f, 6.0f, 7.0f}) {
        const int frames = 200;
        std::vector<float> left = sine(500, frames);
        std::vector<float> right = sine(3000, frames);
        std::vector<float> interleaved(2 * frames);
        for (int i = 0; i < frames; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }

        Filter mono = makeFilter(mode, 70, 90);
        Filter side = mono;
        mono.render(left.data(), left.data(), frames);
        side.stride = 2;
        side.render(interleaved.data(), interleaved.data(), frames);
        for (int i = 0; i < frames; ++i) {
            EXPECT_EQ(interleaved[2 * i], left[i]) << "mode " << mode << " frame " << i;
            EXPECT_EQ(interleaved[2 * i + 1], right[i]) << "mode " << mode << " frame " << i;
        }

        // Out of place (bypass included), only this side of the destination is written.
        std::vector<float> dest(2 * frames, 7.0f);
        Filter other = makeFilter(mode, 70, 90);
        Filter reference = other;
        other.stride = 2;
        other.render(interleaved.data() + 1, dest.data() + 1, frames);
        reference.render(right.data(), right.data(), frames);
        for (int i = 0; i < frames; ++i) {
            EXPECT_EQ(dest[2 * i], 7.0f) << "mode " << mode << " frame " << i;
            EXPECT_EQ(dest[2 * i + 1], right[i]) << "mode " << mode << " frame " << i;
        }
    }
}

TEST(Filter, StatesSettleAboveTheDenormalRangeAfterALoudNote) {
    struct Case {
        float mode, cutoff, resonance;
    };
    const Case cases[] = {{1, 64, 64}, {2, 10, 0}, {5, 127, 100}, {6, 64, 40}, {7, 20, 20}};
    for (const Case& c : cases) {
        Filter f = makeFilter(c.mode, c.cutoff, c.resonance);
        std::vector<float> v(4096);
        uint32_t seed = 1;
        for (float& x : v) {
            seed = nextRandom(seed);
            x = 4.0f * (phaseToUnit(seed) - 0.5f);
        }
        f.render(v.data(), v.data(), 4096);
        std::vector<float> silence(44100 * 4, 0.0f);
        f.render(silence.data(), silence.data(), static_cast<int>(silence.size()));
        const float states[] = {f.low, f.band, f.ladder1, f.ladder2, f.ladder3, f.ladder4};
        for (float s : states) {
            EXPECT_NE(std::fpclassify(s), FP_SUBNORMAL) << "mode " << c.mode;
            EXPECT_LT(std::fabs(s), 1e-2f) << "mode " << c.mode;
        }
        const float last = silence.back();
        EXPECT_TRUE(std::isnormal(last)) << "mode " << c.mode;
        EXPECT_LT(std::fabs(last), 1e-2f) << "mode " << c.mode;
        // Settled: a further block of silence repeats the same value.
        std::vector<float> more(256, 0.0f);
        f.render(more.data(), more.data(), 256);
        EXPECT_EQ(more.back(), last) << "mode " << c.mode;
    }

    // Band state: dL = 2 F B - eps = 0, so B = eps / (2 F) with F = 1/32.
    Filter bp = makeFilter(2, 64, 64);
    std::vector<float> silence(44100 * 4, 0.0f);
    bp.render(silence.data(), silence.data(), static_cast<int>(silence.size()));
    EXPECT_NEAR(bp.band, DENORMAL_OFFSET * 16.0f, 1e-7f);

    // Ladder high-pass on silence outputs the settled last stage, inverted.
    Filter hp = makeFilter(7, 64, 0);
    std::vector<float> quiet(44100, 0.0f);
    hp.render(quiet.data(), quiet.data(), 44100);
    EXPECT_EQ(quiet.back(), -hp.ladder4);
    EXPECT_NE(hp.ladder4, 0.0f);
}

TEST(Filter, LadderStaysBoundedAtFullResonance) {
    Filter f = makeFilter(6, 90, 128);
    std::vector<float> v(44100);
    for (int i = 0; i < 44100; ++i) v[i] = (i / 50) % 2 ? 1.0f : -1.0f;
    f.render(v.data(), v.data(), 44100);
    float peak = 0.0f;
    for (float x : v) {
        ASSERT_TRUE(std::isfinite(x));
        peak = std::max(peak, std::fabs(x));
    }
    EXPECT_LT(peak, 2.0f);
    EXPECT_GT(peak, 0.1f);
}

// A loud input drove the last stage past the soft clip's turn, where it ran away to infinity
// and NaN within a few hundred samples (first met with a voice's distortion filter).
TEST(Filter, LadderStaysBoundedOnLoudInput) {
    struct Case {
        float mode, cutoff, resonance, amplitude;
    };
    const Case cases[] = {{7, 128, 64, 8}, {6, 128, 128, 8}, {6, 90, 128, 100}, {7, 30, 100, 1e6f}};
    for (const Case& c : cases) {
        Filter f = makeFilter(c.mode, c.cutoff, c.resonance);
        std::vector<float> v(44100);
        for (int i = 0; i < 44100; ++i) v[i] = (i / 37) % 2 ? c.amplitude : -c.amplitude;
        f.render(v.data(), v.data(), 44100);
        for (float x : v) ASSERT_TRUE(std::isfinite(x)) << c.mode << " " << c.amplitude;
        // The clipped stage peaks at 2 sqrt(2) / 3.
        EXPECT_LE(std::fabs(f.ladder4), 0.9429f) << c.mode << " " << c.amplitude;
    }
}

}  // namespace
}  // namespace kestrune
