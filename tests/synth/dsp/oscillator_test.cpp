#include "synth/dsp/oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

// The engine computes these at init; the oscillator reads only the pitch and rate fields.
RateConstants rates44k() {
    RateConstants r{};
    r.pitchBaseStep = 261.6255798339844f * 2147483648.0f / 44100.0f;
    r.rateRatio = 1.0f;
    r.noiseScale = 1.0f;
    return r;
}
const RateConstants RATES = rates44k();

Oscillator makeOsc(OscMode mode, int ring, float color, float gain) {
    Oscillator o{};
    o.reset(0);
    const float s[6] = {
        static_cast<float>(mode), static_cast<float>(ring), 64.0f, 64.0f, color, gain};
    o.note = 60.0f;
    o.set(s, RATES);
    return o;
}

// Ideal (not band-limited) waveform at phase q in [0, 1).
double idealTriSaw(double q, double c, double g) {
    if (q < c) return -g + 2.0 * g * q / c;
    return g - 2.0 * g * (q - c) / (1.0 - c);
}
double idealPulse(double q, double c, double g) {
    return q < c ? g : -g;
}

// Mean of the ideal waveform over [p - f, p] (modulo 1): Simpson's rule on each stretch between
// corners, which is exact for the linear pieces.
template <typename Wave>
double boxMean(Wave wave, double p, double f, double c, double g) {
    double lo = p - f;
    std::vector<double> cuts{lo, p};
    for (int k = -1; k <= 1; ++k) {
        for (double corner : {k + 0.0, k + c}) {
            if (corner > lo && corner < p) cuts.push_back(corner);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    double sum = 0.0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double a = cuts[i], b = cuts[i + 1];
        if (b <= a) continue;
        auto at = [&](double q) {
            q -= std::floor(q);
            return wave(q, c, g);
        };
        // Evaluate just inside the ends so a jump at a corner takes the piece's own side.
        const double e = (b - a) * 1e-12;
        sum += (b - a) / 6.0 * (at(a + e) + 4.0 * at(0.5 * (a + b)) + at(b - e));
    }
    return sum / f;
}

struct BoxCase {
    OscMode mode;
    double (*wave)(double, double, double);
};

// Every sample of the band-limited modes is the exact mean of the ideal wave over the phase
// stretch crossed. Float evaluation of the closed forms loses about eps/f through the division by
// the step, so the tolerance scales with 1/f.
TEST(Oscillator, BoxFilteredModesEqualMeanOfIdealWave) {
    const BoxCase modes[] = {{OscMode::TriSaw, idealTriSaw}, {OscMode::Pulse, idealPulse}};
    const float colors[] = {0.0f, 1.0f, 5.0f, 32.0f, 64.0f, 100.0f, 127.0f};
    const uint32_t steps[] = {1u << 20,    3000007u,    1u << 26,    0x12345679u,
                              0x7FFFFE01u, 0x80000000u, 0x6789ABCDu, 1u << 22};
    for (const BoxCase& m : modes) {
        for (float color : colors) {
            Oscillator o = makeOsc(m.mode, 0, color, 100.0f);
            o.phase = 0x9E3779B9u;
            const double c = phaseToUnit(o.colorPoint);
            const double g = o.amplitude;
            // Each step runs as its own render call, so the first sample of every call derives
            // its corner bits from the new step.
            for (uint32_t step : steps) {
                o.phaseStep = step;
                const double f = phaseToUnit(step);
                const double tol = g * (1e-6 + 4e-7 / f);
                float buf[200] = {};
                const uint32_t start = o.phase;
                o.render(buf, 200, nullptr, nullptr);
                uint32_t ph = start;
                for (int i = 0; i < 200; ++i, ph += step) {
                    const double want = boxMean(m.wave, phaseToUnit(ph), f, c, g);
                    ASSERT_NEAR(buf[i], want, tol)
                        << "mode " << static_cast<int>(m.mode) << " color " << color << " step "
                        << step << " sample " << i;
                }
                EXPECT_EQ(o.phase, ph);
            }
        }
    }
}

TEST(Oscillator, NoiseSeedsAndFirstValuesAfterReset) {
    // Colour 0 with a zero filter coefficient makes each sample the raw noise value n.
    Oscillator o = makeOsc(OscMode::Noise, 0, 0.0f, 128.0f);
    o.noiseFreq = 0.0f;
    const uint32_t seeds[3] = {0xACA226E6u, 0xA48C0909u, 0x300AE648u};
    const float values[3] = {0.34869837760925293f, 0.2855234146118164f, -0.6246674060821533f};
    for (int i = 0; i < 3; ++i) {
        float s = 0.0f;
        o.render(&s, 1, nullptr, nullptr);
        EXPECT_EQ(o.noiseSeed, seeds[i]);
        EXPECT_EQ(s, values[i]);
    }
    EXPECT_EQ(o.phase, 0u);  // noise does not advance the phase

    Oscillator other{};
    other.reset(2);
    EXPECT_EQ(other.noiseSeed, 0xD3ADC0DEu);
}

TEST(Oscillator, NoiseColourFilterAddsHighPassShare) {
    // Colour 0: each sample is g * (n + F * h) with h the filter's high-pass part.
    Oscillator o = makeOsc(OscMode::Noise, 0, 0.0f, 64.0f);
    EXPECT_EQ(o.noiseDamp, 1.0f);
    EXPECT_FLOAT_EQ(o.noiseFreq, 1.0f / 32.0f);
    float buf[64] = {};
    o.render(buf, 64, nullptr, nullptr);
    uint32_t seed = 0xDEADBEEFu;
    double low = 0.0, band = 0.0, sumSq = 0.0;
    for (int i = 0; i < 64; ++i) {
        seed = nextRandom(seed);
        const double n = (seed >> 9) / 4194304.0 - 1.0;
        low += o.noiseFreq * band;
        const double h = n - band - low;
        band += o.noiseFreq * h;
        EXPECT_NEAR(buf[i], 0.5 * (n + o.noiseFreq * h), 1e-5);
        sumSq += buf[i] * buf[i];
    }
    EXPECT_GT(sumSq, 0.5);
}

TEST(Oscillator, SineFoldMatchesSineApprox) {
    Oscillator o = makeOsc(OscMode::Sine, 0, 64.0f, 128.0f);
    o.phase = 0x01234567u;
    o.phaseStep = 0x00FEDCBBu;  // a little under 1/256 cycle: about four cycles per call
    float buf[1024] = {};
    const uint32_t start = o.phase;
    o.render(buf, 1024, nullptr, nullptr);
    uint32_t ph = start;
    for (int i = 0; i < 1024; ++i, ph += o.phaseStep) {
        const float viaApprox = SineApprox(phaseToUnit(ph) * 6.2831854820251465f);
        ASSERT_NEAR(buf[i], viaApprox, 2e-6) << i;
        ASSERT_NEAR(buf[i], std::sin(2.0 * M_PI * (ph / 4294967296.0)), 2e-5) << i;
    }
    // Exact quarter points of the fold.
    const uint32_t quarters[4] = {0u, 0x40000000u, 0x80000000u, 0xC0000000u};
    const float expected[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    for (int q = 0; q < 4; ++q) {
        o.phase = quarters[q];
        float s = 0.0f;
        o.render(&s, 1, nullptr, nullptr);
        EXPECT_NEAR(s, expected[q], 1e-5) << q;
    }
}

TEST(Oscillator, FmOnClearedBufferIsPlainSineAndConsumesModulator) {
    Oscillator o = makeOsc(OscMode::Fm, 0, 64.0f, 128.0f);
    o.phaseStep = 0x01000000u;
    float buf[256] = {};
    o.render(buf, 256, nullptr, nullptr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_NEAR(buf[i], std::sin(2.0 * M_PI * i / 256.0), 2e-5) << i;
    }
    // A modulator value b shifts the phase by 2b cycles; a large negative one stays in range.
    Oscillator m = makeOsc(OscMode::Fm, 0, 64.0f, 128.0f);
    float b[3] = {0.125f, -1000.3f, 0.25f};
    m.render(b, 3, nullptr, nullptr);
    EXPECT_NEAR(b[0], 1.0f, 2e-5);  // sin(2*pi*0.25)
    EXPECT_NEAR(b[1], std::sin(2.0 * M_PI * (-2000.6 + 1.0 + phaseToUnit(m.phaseStep))), 2e-3);
    EXPECT_LE(std::fabs(b[1]), 1.0f);
}

TEST(Oscillator, AuxModesReadTheirBusAsMonoSum) {
    const float auxA[4] = {0.5f, 0.25f, -1.0f, 0.0f};
    const float auxB[4] = {0.1f, 0.1f, 0.2f, 0.2f};
    Oscillator a = makeOsc(OscMode::AuxA, 0, 64.0f, 64.0f);
    Oscillator b = makeOsc(OscMode::AuxB, 0, 64.0f, 64.0f);
    float bufA[2] = {9.0f, 9.0f}, bufB[2] = {9.0f, 9.0f};
    a.render(bufA, 2, auxA, auxB);
    b.render(bufB, 2, auxA, auxB);
    EXPECT_FLOAT_EQ(bufA[0], 0.75f * 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(bufA[1], -1.0f * 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(bufB[0], 0.2f * 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(bufB[1], 0.4f * 0.5f * 0.6f);
    EXPECT_EQ(a.phase, 0u);
}

// How each mode combines with the buffer: gain 0 leaves adding modes' buffers unchanged and
// zeroes ring and writing modes; Off never touches the buffer.
TEST(Oscillator, GainZeroAndRingCombination) {
    struct Row {
        OscMode mode;
        int ring;
        bool unchanged;
    };
    const Row rows[] = {
        {OscMode::Off, 0, true},     {OscMode::Off, 1, true},    {OscMode::TriSaw, 0, true},
        {OscMode::Pulse, 0, true},   {OscMode::Sine, 0, true},   {OscMode::Noise, 0, true},
        {OscMode::TriSaw, 1, false}, {OscMode::Pulse, 1, false}, {OscMode::Sine, 1, false},
        {OscMode::Noise, 1, false},  {OscMode::Fm, 0, false},    {OscMode::Fm, 1, false},
        {OscMode::AuxA, 0, false},   {OscMode::AuxB, 1, false},
    };
    const float aux[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const Row& r : rows) {
        Oscillator o = makeOsc(r.mode, r.ring, 40.0f, 0.0f);
        float buf[8] = {0.5f, -0.25f, 1.0f, 2.0f, -3.0f, 0.125f, 0.75f, -0.5f};
        const std::vector<float> before(buf, buf + 8);
        o.render(buf, 8, aux, aux);
        for (int i = 0; i < 8; ++i) {
            if (r.unchanged) {
                EXPECT_EQ(buf[i], before[i]) << static_cast<int>(r.mode) << " ring " << r.ring;
            } else {
                EXPECT_EQ(std::fabs(buf[i]), 0.0f)
                    << static_cast<int>(r.mode) << " ring " << r.ring;
            }
        }
    }
}

TEST(Oscillator, RingMultipliesIntoBuffer) {
    Oscillator plain = makeOsc(OscMode::Pulse, 0, 64.0f, 128.0f);
    Oscillator ring = makeOsc(OscMode::Pulse, 1, 64.0f, 128.0f);
    float added[32] = {}, multiplied[32];
    for (float& v : multiplied) v = 0.5f;
    plain.render(added, 32, nullptr, nullptr);
    ring.render(multiplied, 32, nullptr, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(multiplied[i], 0.5f * added[i]);
}

TEST(Oscillator, SetDerivesPitchColourAndGain) {
    Oscillator o{};
    o.reset(1);
    o.note = 60.0f;
    const float s[6] = {3.0f, 0.0f, 76.0f, 96.0f, 128.0f, 32.0f};
    o.set(s, RATES);
    EXPECT_EQ(o.mode, 3);
    EXPECT_EQ(o.pitchOffset, 12.25f);
    EXPECT_EQ(o.amplitude, 0.25f);
    // Colour 128, reachable through modulation, wraps the colour point to 0.
    EXPECT_EQ(o.colorPoint, 0u);
    EXPECT_EQ(o.noiseDamp, 0.0f);
    const double hz = o.phaseStep / 4294967296.0 * 44100.0;
    EXPECT_NEAR(hz, 130.8128 * std::pow(2.0, 12.25 / 12.0), 0.01);
    // The noise colour follows coarse and fine only.
    EXPECT_FLOAT_EQ(o.noiseFreq, ExpCurve10((12.25f + 64.0f) / 128.0f));
    o.note = 48.0f;
    const float before = o.noiseFreq;
    o.updatePitch(RATES);
    EXPECT_EQ(o.noiseFreq, before);
    EXPECT_NEAR(o.phaseStep / 4294967296.0 * 44100.0, hz / 2.0, 0.01);
}

TEST(Oscillator, TinyStepStaysBounded) {
    // Steps below 512 have no bits in the float fraction; the output must stay finite and within
    // the wave's range across the wrap and the colour edge.
    for (OscMode mode : {OscMode::TriSaw, OscMode::Pulse}) {
        for (uint32_t step : {0u, 1u, 100u, 511u}) {
            Oscillator o = makeOsc(mode, 0, 64.0f, 128.0f);
            o.phaseStep = step;
            for (uint32_t start : {0xFFFFF000u, 0x7FFFF000u}) {
                o.phase = start;
                float buf[64] = {};
                o.render(buf, 64, nullptr, nullptr);
                for (float v : buf) {
                    ASSERT_TRUE(std::isfinite(v));
                    ASSERT_LE(std::fabs(v), 1.001f);
                }
            }
        }
    }
}

TEST(Oscillator, NoiseFilterStaysStableForAnyColourPitchAndRate) {
    struct Case {
        float color, coarse, fine, rateRatio;
    };
    // Colours above 128 once made the damping negative; a high pitch or a low rate pushed the
    // filter frequency past its stable range. (Colour 128 itself is an undamped resonator.)
    const Case cases[] = {{255, 64, 64, 1.0f},  {181, 64, 64, 1.0f},    {100, 255, 255, 1.0f},
                          {100, 182, 64, 1.0f}, {0, 127, 127, 5.5125f}, {100, 128, 128, 5.5125f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.color << " " << c.coarse << " " << c.fine << " " << c.rateRatio);
        RateConstants rates = RATES;
        rates.rateRatio = c.rateRatio;
        Oscillator o{};
        o.reset(0);
        o.note = 60.0f;
        const float s[6] = {
            static_cast<float>(OscMode::Noise), 0.0f, c.coarse, c.fine, c.color, 128.0f};
        o.set(s, rates);
        float peak = 0.0f;
        for (int block = 0; block < 1000; ++block) {
            float buf[128] = {};
            o.render(buf, 128, nullptr, nullptr);
            for (float v : buf) peak = std::max(peak, std::isfinite(v) ? std::fabs(v) : INFINITY);
        }
        EXPECT_LT(peak, 100.0f);
    }
}

// A block render takes the ramps between corners in runs; one-sample renders see every sample
// on its own, so any run that strays over a corner shows as a difference.
TEST(Oscillator, BlockRenderMatchesSampleBySample) {
    struct Case {
        uint32_t phase, step, color;
    };
    const Case cases[] = {
        {0u, 40000000u, 0x80000000u},             // plain
        {0xFFFFFF00u, 40000000u, 0x80000000u},    // wraps at once
        {0x7FFFFFF0u, 16u, 0x80000000u},          // reaches the colour point exactly
        {0u, 40000000u, 0u},                      // colour 0: never below
        {0u, 40000000u, 0xFFFFFE00u},             // colour near the top
        {12345u, 0u, 0x80000000u},                // frozen phase
        {0u, 0xF0000000u, 0x80000000u},           // a step of nearly a cycle
        {0x80000000u, 0x80000000u, 0x80000000u},  // a step of half a cycle on the colour point
    };
    for (const Case& c : cases) {
        for (OscMode mode : {OscMode::TriSaw, OscMode::Pulse}) {
            for (int ring : {0, 1}) {
                Oscillator block = makeOsc(mode, ring, 64.0f, 100.0f);
                block.phase = c.phase;
                block.phaseStep = c.step;
                block.colorPoint = c.color;
                Oscillator single = block;
                std::vector<float> a(300, 0.5f), b(300, 0.5f);
                block.render(a.data(), 300, nullptr, nullptr);
                for (int i = 0; i < 300; ++i) single.render(&b[i], 1, nullptr, nullptr);
                for (int i = 0; i < 300; ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i]))
                        << "case " << (&c - cases) << " mode " << static_cast<int>(mode) << " ring "
                        << ring << " sample " << i;
                }
                EXPECT_EQ(block.phase, single.phase);
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
