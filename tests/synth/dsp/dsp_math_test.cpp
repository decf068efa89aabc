/*
 * Pins down the shared DSP math helpers (rounding, phase conversion, exponential curves, sine and
 * arctangent approximations and the random step) along with the DC filter's decay and its handling
 * of tiny values.
 */
#include "synth/dsp/dsp_math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "synth/dsp/dc_filter.h"

namespace kestrune {
namespace {

TEST(DspMath, RoundToIntTiesToEvenAndOutOfRange) {
    EXPECT_EQ(roundToInt(2.5f), 2);
    EXPECT_EQ(roundToInt(3.5f), 4);
    EXPECT_EQ(roundToInt(-2.5f), -2);
    EXPECT_EQ(roundToInt(3e9f), INT32_MIN);
    EXPECT_EQ(roundToInt(-3e9f), INT32_MIN);
    EXPECT_EQ(roundToInt(NAN), INT32_MIN);
}

TEST(DspMath, PhaseConversions) {
    EXPECT_EQ(phaseToUnit(0), 0.0f);
    EXPECT_EQ(phaseToUnit(0x80000000u), 0.5f);
    // A float holds 24 significant bits, so phase steps below 2^9 are lost: 511 maps to 0, and the
    // largest phase to 1 - 2^-23, never 1.
    EXPECT_EQ(phaseToUnit(511), 0.0f);
    EXPECT_EQ(phaseToUnit(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -23));
    EXPECT_EQ(unitToPhase(0.5f), 0x80000000u);
    EXPECT_EQ(unitToPhase(1.0f), 0u);
}

TEST(DspMath, Exponentials) {
    EXPECT_EQ(ExpCurve10(1.0f), 1.0f);
    // The results fit ExpCurve10(x) = 2^(10 * (x - 1)): 0 gives 2^-10 and 0.5 gives 2^-5.
    EXPECT_EQ(ExpCurve10(0.0f), std::ldexp(1.0f, -10));
    EXPECT_EQ(ExpCurve10(0.5f), std::ldexp(1.0f, -5));
    EXPECT_EQ(ExpCurve11(0.0f), std::ldexp(1.0f, -11));
    EXPECT_NEAR(Exp2(-0.5f), 0.70710678f, 1e-7f);
    EXPECT_NEAR(Power(0.5f, 3.0f), 0.125f, 1e-7f);
}

TEST(DspMath, SineApproxAcrossCycles) {
    for (float x = -20.0f; x <= 20.0f; x += 0.013f) {
        EXPECT_NEAR(SineApprox(x), std::sin(x), 2e-5f) << x;
    }
    EXPECT_NEAR(SineApprox(-1.5707963705062866f), -1.0f, 1e-5f);
    EXPECT_NEAR(SineApprox(-5.0f), 0.9589243f, 1e-5f);
}

TEST(DspMath, AtanApprox) {
    EXPECT_NEAR(AtanApprox(1.0f), 0.7853946f, 1e-6f);
    EXPECT_NEAR(AtanApprox(-1.0f), -0.7853946f, 1e-6f);
    EXPECT_NEAR(AtanApprox(1000.0f), 1.5697963f, 1e-6f);
    EXPECT_TRUE(std::signbit(AtanApprox(-0.0f)));
    EXPECT_EQ(AtanApprox(-0.0f), 0.0f);
    for (float x = -50.0f; x <= 50.0f; x += 0.01f) EXPECT_NEAR(AtanApprox(x), std::atan(x), 2e-5f);
}

TEST(DspMath, NextRandom) {
    EXPECT_EQ(nextRandom(0), 907633515u);
    // The two values fit a linear step x * 196314165 + 907633515 modulo 2^32.
    EXPECT_EQ(nextRandom(1), 196314165u + 907633515u);
}

TEST(DcFilter, ConstantInputDecaysByCoefficient) {
    const float r = 1.0f - 126.0f / 44100.0f;
    DcFilter f;
    f.reset();
    float ones[4] = {1, 1, 1, 1}, out[4];
    // A constant 1 passes the first sample whole, then the output shrinks by r each sample: 1, r,
    // r^2, r^3.
    f.renderMono(ones, out, 4, r);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[1], r, 1e-6f);
    EXPECT_NEAR(out[3], r * r * r, 1e-6f);
}

TEST(DcFilter, TinyOutputsFlushToZeroAndTailsStayNormal) {
    const float r = 1.0f - 126.0f / 44100.0f;
    DcFilter f;
    f.reset();
    float tiny = std::ldexp(1.0f, -43), out;
    f.renderMono(&tiny, &out, 1, r);
    // An input of 2^-43 from rest comes out as exactly 0.
    EXPECT_EQ(out, 0.0f);

    // A decaying tail settles on a small normal value, never a denormal.
    f.reset();
    float x[2] = {0.5f, -0.25f};
    f.renderStereo(x, x, 1, r);
    float frame[2];
    // Over 200000 silent frames after an impulse, no output may be subnormal, and the last must be
    // below 1e-9.
    for (int i = 0; i < 200000; ++i) {
        frame[0] = frame[1] = 0.0f;
        f.renderStereo(frame, frame, 1, r);
        ASSERT_NE(std::fpclassify(frame[0]), FP_SUBNORMAL);
    }
    EXPECT_LT(std::fabs(frame[0]), 1e-9f);
    EXPECT_LT(std::fabs(frame[1]), 1e-9f);
}

}  // namespace
}  // namespace kestrune
