/*
 * Exercises a distortion unit set by four values (mode, input gain, paramA, paramB) at a rate
 * ratio of 1, mostly by pushing known samples through it and checking exact results. Modes 0, 12,
 * 13 and 15 pass audio unchanged, and modes 1 to 3 are stateless shapers whose stereo path matches
 * mono. Mode 4 holds samples on a 32-bit counter that keeps running across calls, and modes 5 to
 * 11 run two filters set to the mode minus four.
 */
#include "synth/dsp/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

// One step of 16-bit quantisation, so bitcrusher results can be written as integer counts times
// LSB.
constexpr float LSB = 1.0f / 32768.0f;

RateConstants rates44k() {
    RateConstants r{};
    r.rateRatio = 1.0f;
    return r;
}

Distortion makeDistortion(float mode, float inputGain, float paramA, float paramB) {
    Distortion d{};
    d.reset();
    const float settings[4] = {mode, inputGain, paramA, paramB};
    d.set(settings, rates44k());
    return d;
}

// State such as the hold counter advances on each call, so repeated calls on one unit form a
// sequence.
float monoOf(Distortion& d, float x) {
    d.renderMono(&x, &x, 1);
    return x;
}

// Noise in [-1.5, 1.5): each random step goes through phaseToUnit to [0, 1), is centred and
// tripled; equal seeds give equal sequences.
std::vector<float> noise(int count, uint32_t seed) {
    std::vector<float> v(count);
    for (float& x : v) {
        seed = nextRandom(seed);
        x = 3.0f * (phaseToUnit(seed) - 0.5f);
    }
    return v;
}

TEST(Distortion, DriveFromInputGain) {
    const struct {
        float inputGain, drive;
    } cases[] = {{0, 0.25f}, {32, 1.0f}, {64, 4.0f}, {127, 61.28666f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(makeDistortion(1, c.inputGain, 64, 64).drive, c.drive, c.drive * 1e-6f)
            << c.inputGain;
    }
}

TEST(Distortion, OffLeavesTheBufferOrCopiesIt) {
    // Each of these modes must leave samples untouched in place and copy them exactly out of
    // place, mono and as 32 stereo frames over the same 64 samples.
    for (float mode : {0.0f, 12.0f, 13.0f, 15.0f}) {
        Distortion d = makeDistortion(mode, 100, 100, 100);
        const std::vector<float> original = noise(64, 3);
        std::vector<float> v = original;
        d.renderMono(v.data(), v.data(), 64);
        EXPECT_EQ(v, original) << mode;
        d.renderStereo(v.data(), v.data(), 32);
        EXPECT_EQ(v, original) << mode;
        std::vector<float> out(64, 0.0f);
        d.renderStereo(original.data(), out.data(), 32);
        EXPECT_EQ(out, original) << mode;
        std::fill(out.begin(), out.end(), 0.0f);
        d.renderMono(original.data(), out.data(), 64);
        EXPECT_EQ(out, original) << mode;
    }
}

TEST(Distortion, OverdriveNormalisesAndSaturates) {
    Distortion unity = makeDistortion(1, 32, 100, 64);
    EXPECT_EQ(unity.bias, 0.0f);
    // The expectations in this test fit y = (paramA / 128) * atan(drive * x + bias) / atan(drive):
    // with drive 1 and bias 0, x = 1 gives 100/128.
    EXPECT_NEAR(monoOf(unity, 1.0f), 100.0f / 128.0f, 3e-5f);
    for (float x : {0.1f, 0.7f, 1.0f, 3.0f}) EXPECT_EQ(monoOf(unity, -x), -monoOf(unity, x)) << x;

    // Large drive: rises monotonically towards the normalised limit without folding back.
    Distortion hot = makeDistortion(1, 127, 64, 64);
    // As x grows atan(drive * x) approaches pi/2, so with paramA 64 the output nears but never
    // passes half of pi/2 over atan(drive).
    const float limit = 0.5f * 1.5707963f / std::atan(hot.drive);
    float previous = 0.0f;
    for (float x = 0.001f; x < 1000.0f; x *= 1.5f) {
        const float y = monoOf(hot, x);
        EXPECT_GE(y, previous) << x;
        EXPECT_LE(y, limit + 1e-5f) << x;
        previous = y;
    }
    EXPECT_NEAR(previous, limit, 1e-3f);

    // A bias above 64 pushes silence positive: bias = (63/128) * 2 * drive.
    Distortion biased = makeDistortion(1, 32, 128, 127);
    // Bias 127 is 63 above the centre: 63/128 * 2 * drive, with drive 1, gives 63/64.
    EXPECT_FLOAT_EQ(biased.bias, 63.0f / 64.0f);
    EXPECT_NEAR(monoOf(biased, 0.0f), std::atan(63.0f / 64.0f) / std::atan(1.0f), 3e-5f);
}

TEST(Distortion, ClipWithBias) {
    // Drive 1, bias 63/64: the positive side clips first, the output stays within paramA/128.
    Distortion d = makeDistortion(2, 32, 96, 127);
    const struct {
        float x, y;
    } cases[] = {
        {0.5f, 0.75f}, {0.0f, 0.75f * 63.0f / 64.0f}, {-1.0f, -0.75f / 64.0f}, {-3.0f, -0.75f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(monoOf(d, c.x), c.y) << c.x;
    for (float x : noise(500, 9)) {
        const float y = monoOf(d, x * 4.0f);
        EXPECT_LE(std::fabs(y), 0.75f);
    }
}

TEST(Distortion, BitcrusherSteps) {
    const struct {
        float paramA, paramB, x, y;
    } cases[] = {
        // Plain 16-bit quantisation, ties to even, clamped at +-32767.
        {0, 0, 0.5f, 0.5f},
        {0, 0, 1.5f * LSB, 2 * LSB},
        {0, 0, 2.5f * LSB, 2 * LSB},
        {0, 0, -2.5f * LSB, -2 * LSB},
        {0, 0, 1.0f, 32767 * LSB},
        {0, 0, -4.0f, -32767 * LSB},
        // paramA 1: steps of 257.
        {1, 0, 0.01f, 257 * LSB},
        {1, 0, 0.016f, 2 * 257 * LSB},
        {1, 0, 1.0f, 32767 * LSB},
        // paramB flips bits from bit 9 up; 128 flips bit 16 and moves by 2.0.
        {0, 1, 0.0f, 512 * LSB},
        {0, 128, 0.0f, 2.0f},
        {0, 128, -0.5f, -2.5f},
    };
    // With paramA 1, 0.01 is 327.68 counts and lands on 257, while 0.016 is about 524 and lands on
    // 514. With paramB 128, -0.5 is -16384, whose bit 16 is set in two's complement, so flipping
    // it gives -81920 counts, -2.5.
    for (const auto& c : cases) {
        Distortion d = makeDistortion(3, 32, c.paramA, c.paramB);
        EXPECT_EQ(monoOf(d, c.x), c.y) << c.paramA << " " << c.paramB << " " << c.x;
    }
    // Drive scales before quantising: drive 4 turns 0.1 into round(13107.2) = 13107.
    Distortion hot = makeDistortion(3, 64, 0, 0);
    EXPECT_EQ(monoOf(hot, 0.1f), 13107 * LSB);
}

TEST(Distortion, DecimatorHoldStep) {
    // These values and the 2^27 at paramA 64 below fit a step of 2^(22 + 5 * paramA / 64); at 128
    // that would be 2^32, and the expected step is 0.
    EXPECT_EQ(makeDistortion(4, 32, 127, 0).holdStep, 4068570880u);
    EXPECT_EQ(makeDistortion(4, 32, 0, 0).holdStep, 1u << 22);
    EXPECT_EQ(makeDistortion(4, 32, 128, 0).holdStep, 0u);
}

TEST(Distortion, DecimatorHoldsBetweenWraps) {
    Distortion d = makeDistortion(4, 32, 0, 0);  // a new value every 1024 samples
    std::vector<float> ramp(3000);
    for (int i = 0; i < 3000; ++i) ramp[i] = static_cast<float>(i + 1);
    std::vector<float> out(3000);
    // Split calls: the counter runs on across frames.
    d.renderMono(ramp.data(), out.data(), 1000);
    // The split at 1000 is not a multiple of 1024, so the first wrap falls inside the second call.
    d.renderMono(ramp.data() + 1000, out.data() + 1000, 2000);
    for (int i = 0; i < 3000; ++i) {
        // Ramp values are i + 1: the counter wraps on sample 1023 and takes 1024, then on 2047 and
        // takes 2048; before the first wrap the held value is the 0 left by reset.
        const float expected = i < 1023 ? 0.0f : (i < 2047 ? 1024.0f : 2048.0f);
        ASSERT_EQ(out[i], expected) << i;
    }

    // Step 0 never wraps: the value held since reset stays.
    Distortion frozen = makeDistortion(4, 32, 128, 0);
    frozen.renderMono(ramp.data(), out.data(), 3000);
    for (float y : out) ASSERT_EQ(y, 0.0f);
}

TEST(Distortion, StereoDecimatorSamplesBothSidesTogether) {
    Distortion d = makeDistortion(4, 32, 64, 0);  // step 2^27: every 32 frames
    const int frames = 200;
    std::vector<float> v(2 * frames);
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<float>(i + 1);
        v[2 * i + 1] = -static_cast<float>(i + 1);
    }
    d.renderStereo(v.data(), v.data(), frames);
    for (int i = 0; i < frames; ++i) {
        // Frame 31 is the first wrap and takes 32; (i + 1) / 32 * 32 rounds down to the last
        // latched value, and the right side must latch on the same frame, negated.
        const float expected = i < 31 ? 0.0f : static_cast<float>((i + 1) / 32 * 32);
        ASSERT_EQ(v[2 * i], expected) << i;
        ASSERT_EQ(v[2 * i + 1], -expected) << i;
    }
}

TEST(Distortion, StatelessModesTreatStereoAsMono) {
    for (float mode : {1.0f, 2.0f, 3.0f}) {
        Distortion d = makeDistortion(mode, 70, 90, 80);
        const std::vector<float> input = noise(256, 5);
        std::vector<float> mono(256), stereo(256);
        d.renderMono(input.data(), mono.data(), 256);
        d.renderStereo(input.data(), stereo.data(), 128);
        EXPECT_EQ(mono, stereo) << mode;
        EXPECT_NE(mono, input) << mode;
    }
}

TEST(Distortion, FilterModesRunTheirFilters) {
    for (float mode = 5; mode <= 11; ++mode) {
        // Filter mode is the distortion mode minus four, with paramA as cutoff and paramB as
        // resonance, so mode 5 uses filter mode 1.
        const float filterSettings[3] = {mode - 4, 70, 60};
        Filter reference{};
        reference.reset();
        reference.set(filterSettings, rates44k());

        // Mono: filter 1 only.
        Distortion d = makeDistortion(mode, 32, 70, 60);
        EXPECT_EQ(d.filter1.mode, d.filter2.mode);
        EXPECT_EQ(d.filter1.freq, d.filter2.freq);
        EXPECT_EQ(d.filter1.ladderGain, d.filter2.ladderGain);
        std::vector<float> v = noise(300, 11);
        std::vector<float> expected = v;
        Filter f = reference;
        f.render(expected.data(), expected.data(), 300);
        d.renderMono(v.data(), v.data(), 300);
        EXPECT_EQ(v, expected) << mode;
        const Filter untouched = makeDistortion(mode, 32, 70, 60).filter2;
        EXPECT_EQ(d.filter2.low, untouched.low);
        EXPECT_EQ(d.filter2.ladder4, untouched.ladder4);

        // Stereo, ladder modes included: each side through its own filter.
        Distortion s = makeDistortion(mode, 32, 70, 60);
        const std::vector<float> left = noise(150, 21), right = noise(150, 22);
        std::vector<float> buffer(300);
        for (int i = 0; i < 150; ++i) {
            buffer[2 * i] = left[i];
            buffer[2 * i + 1] = right[i];
        }
        std::vector<float> l = left, r = right;
        Filter fl = reference, fr = reference;
        fl.render(l.data(), l.data(), 150);
        fr.render(r.data(), r.data(), 150);
        s.renderStereo(buffer.data(), buffer.data(), 150);
        for (int i = 0; i < 150; ++i) {
            ASSERT_EQ(buffer[2 * i], l[i]) << mode << " " << i;
            ASSERT_EQ(buffer[2 * i + 1], r[i]) << mode << " " << i;
        }
    }
}

TEST(Distortion, ModeChangeKeepsStateAndResetClearsIt) {
    // Mode 5 builds up filter1 state that a later set to mode 2 must keep; only reset clears it,
    // along with the hold counter, held values and filter2's stride.
    Distortion d = makeDistortion(5, 32, 60, 60);
    std::vector<float> v = noise(128, 4);
    d.renderMono(v.data(), v.data(), 128);
    const float low = d.filter1.low;
    ASSERT_NE(low, 0.0f);
    const float clip[4] = {2, 32, 64, 64};
    d.set(clip, rates44k());
    EXPECT_EQ(d.filter1.low, low);

    d.holdCounter = 99;
    d.heldLeft = d.heldRight = 0.5f;
    d.filter2.stride = 2;
    d.reset();
    EXPECT_EQ(d.holdCounter, 0u);
    EXPECT_EQ(d.heldLeft, 0.0f);
    EXPECT_EQ(d.heldRight, 0.0f);
    EXPECT_EQ(d.filter1.low, 0.0f);
    EXPECT_EQ(d.filter2.stride, 1);
}

}  // namespace
}  // namespace kestrune
