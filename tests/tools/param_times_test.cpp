// The times `params` prints, against the units themselves run sample by sample or frame by frame.
#include "tools/param_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "synth/core/rate_constants.h"
#include "synth/dsp/envelope.h"
#include "synth/dsp/filter.h"
#include "synth/dsp/lfo.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"

namespace kestrune {
namespace {

const RateConstants RATE = makeRateConstants(44100);

Envelope envelopeOf(float attack, float decay, float sustain, float release) {
    Envelope e{};
    const float settings[6] = {attack, decay, sustain, 64.0f, release, 128.0f};
    e.reset();
    e.level = 0.0f;
    e.set(settings);
    return e;
}

// The printed times against the envelope unit itself, stepped frame by frame: the attack ends
// when the level reaches full, a decay or release when it has fallen to 1/1000 of full.
TEST(ParamTimes, EnvelopeTimesAreWhereTheUnitGetsThere) {
    for (int v : {0, 1, 20, 64, 100, 128}) {
        SCOPED_TRACE(v);
        Envelope attack = envelopeOf(static_cast<float>(v), 64.0f, 128.0f, 64.0f);
        int frames = 0;
        do {
            attack.tick(1);
            ++frames;
        } while (attack.state == EnvState::Attack && frames < 100000);
        EXPECT_EQ(attack.level, ENV_MAX);
        EXPECT_NEAR(envelopeAttackSeconds(v), frames * FRAME_SECONDS, FRAME_SECONDS);

        Envelope decay = envelopeOf(0.0f, static_cast<float>(v), 0.0f, 64.0f);
        decay.tick(1);  // attack 0 is full within one frame
        ASSERT_EQ(decay.level, ENV_MAX);
        frames = 0;
        while (decay.level > ENV_MAX / 1000.0f && frames < 100000) {
            decay.tick(1);
            ++frames;
        }
        EXPECT_NEAR(envelopeFallSeconds(v), frames * FRAME_SECONDS, FRAME_SECONDS);

        Envelope release = envelopeOf(0.0f, 64.0f, 128.0f, static_cast<float>(v));
        release.tick(1);
        frames = 0;
        while (release.level > ENV_MAX / 1000.0f && frames < 100000) {
            release.tick(0);
            ++frames;
        }
        EXPECT_NEAR(envelopeFallSeconds(v), frames * FRAME_SECONDS, FRAME_SECONDS);
    }
    // Anchors by hand: attack 0 is one frame; decay 64 multiplies by 1 - 2^-5.5 per frame.
    EXPECT_NEAR(envelopeAttackSeconds(0), FRAME_SECONDS, 1e-12);
    EXPECT_NEAR(envelopeFallSeconds(64),
                std::ceil(std::log(0.001) / std::log(1.0 - std::exp2(-5.5))) * FRAME_SECONDS, 1e-9);
}

// The printed LFO rate against a saw LFO unit's wraps counted over many frames.
TEST(ParamTimes, LfoRateIsHowOftenTheUnitWraps) {
    for (int v : {0, 32, 64, 100, 128}) {
        SCOPED_TRACE(v);
        Lfo lfo{};
        lfo.init(1);
        const float settings[7] = {0.0f, 0.0f, 0.0f, static_cast<float>(v), 0.0f, 0.0f, 128.0f};
        lfo.set(settings);
        int first = -1;
        int last = -1;
        int wraps = 0;
        for (int frame = 0; frame < 400000; ++frame) {
            const uint32_t before = lfo.phase;
            lfo.tick();
            if (lfo.phase < before) {
                if (first < 0) first = frame;
                last = frame;
                ++wraps;
            }
        }
        ASSERT_GT(wraps, 20);
        const double measured = (wraps - 1) / ((last - first) * FRAME_SECONDS);
        EXPECT_NEAR(lfoCycleHertz(v), measured, measured * 0.005);
    }
}

// Samples until the compressor's left gain has closed all but 1/e of its distance to target,
// the input being one stereo pair a sample.
int samplesToTimeConstant(Compressor& c, float input, float target) {
    const float start = c.gainLeft;
    float levels[2];
    for (int n = 1; n < 2000000; ++n) {
        float pair[2] = {input, input};
        c.render(pair, 1, levels);
        if (std::fabs(c.gainLeft - target) <= std::fabs(start - target) / std::exp(1.0f)) return n;
    }
    return -1;
}

// Peak detection per side, no lookahead, full ratio: a steady 0.5 sits 64 times above the lowest
// threshold (target gain 1/64) and far below the highest (target 1).
void setCompressor(Compressor& c, float threshold, float attack, float release) {
    const float s[9] = {1.0f, 1.0f, 0.0f, 0.0f, threshold, 128.0f, attack, release, 64.0f};
    c.set(s, RATE);
}

TEST(ParamTimes, CompressorTimeConstantsAreHowTheGainFollowsAStep) {
    for (int v : {0, 1, 32, 64, 100, 128}) {
        SCOPED_TRACE(v);
        auto c = std::make_unique<Compressor>();
        c->init();
        setCompressor(*c, 0.0f, static_cast<float>(v), 0.0f);
        ASSERT_EQ(c->gainLeft, 1.0f);
        const int attack = samplesToTimeConstant(*c, 0.5f, 1.0f / 64.0f);
        EXPECT_NEAR(compressorAttackSeconds(v), attack * SAMPLE_SECONDS, SAMPLE_SECONDS);

        // An instant attack puts the gain at its low target; lifting the threshold releases it.
        setCompressor(*c, 0.0f, 0.0f, static_cast<float>(v));
        float levels[2];
        float pair[2] = {0.5f, 0.5f};
        c->render(pair, 1, levels);
        ASSERT_EQ(c->gainLeft, 1.0f / 64.0f);
        setCompressor(*c, 128.0f, 0.0f, static_cast<float>(v));
        const int release = samplesToTimeConstant(*c, 0.5f, 1.0f);
        EXPECT_NEAR(compressorReleaseSeconds(v), release * SAMPLE_SECONDS, SAMPLE_SECONDS);
    }
    // By hand: 128 closes 2^-12 (attack) and 2^-16 (release) of the distance a sample.
    EXPECT_NEAR(compressorAttackSeconds(128), -1.0 / std::log1p(-std::exp2(-12.0)) / 44100.0, 1e-9);
    EXPECT_NEAR(compressorReleaseSeconds(128), 1.486, 0.001);
}

// Energy of the reverb's answer to an impulse in windows of window samples, in dB.
std::vector<double> reverbEnergyDb(int decay, int window, int windows) {
    auto r = std::make_unique<Reverb>();
    r->init(44100);
    const float s[4] = {static_cast<float>(decay), 128.0f, 16.0f, 128.0f};
    r->set(s, RATE);
    // The unit renders an engine frame at a time.
    constexpr int FRAME = 128;
    float send[FRAME] = {1.0f};
    float out[2 * FRAME];
    std::vector<double> db;
    for (int w = 0; w < windows; ++w) {
        double e = 0.0;
        for (int done = 0; done < window; done += FRAME) {
            std::fill(std::begin(out), std::end(out), 0.0f);
            r->render(send, out, FRAME);
            send[0] = 0.0f;
            for (float x : out) e += static_cast<double>(x) * x;
        }
        db.push_back(10.0 * std::log10(e + 1e-300));
    }
    return db;
}

// The tail's slope between 10 and 40 dB below its loudest window, as a fall by 60 dB, at full
// brightness, so that what falls is the combs' own feedback. The combs feed all-passes that ring
// nearly as long, which draws the measured fall out a little (by 2 to 7 %) beyond the slowest
// comb's own, the printed figure.
TEST(ParamTimes, ReverbFallIsHowFastTheUnitsTailFalls) {
    for (int v : {16, 32, 48, 80, 128}) {
        SCOPED_TRACE(v);
        const double printed = reverbFallSeconds(v);
        ASSERT_GT(printed, 0.0);
        const int window = std::max(2048, static_cast<int>(printed * 44100.0 / 40.0)) / 128 * 128;
        const std::vector<double> db = reverbEnergyDb(v, window, 60);
        const size_t loudest =
            static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
        size_t at10 = loudest, at40 = loudest;
        while (at10 < db.size() && db[at10] > db[loudest] - 10.0) ++at10;
        while (at40 < db.size() && db[at40] > db[loudest] - 40.0) ++at40;
        ASSERT_LT(at40, db.size());
        ASSERT_GT(at40, at10 + 3);
        const double dbPerSecond = (db[at10] - db[at40]) / ((at40 - at10) * window / 44100.0);
        const double measured = 60.0 / dbPerSecond;
        EXPECT_LE(printed, measured * 1.02);
        EXPECT_GE(printed, measured * 0.92);
    }
    // Decay 0 makes every comb gain 0: each comb passes its input straight on, the four cancel
    // (their signs alternate) and the reverb adds nothing at all.
    EXPECT_EQ(reverbFallSeconds(0), 0.0);
    for (double db : reverbEnergyDb(0, 4096, 3)) EXPECT_LT(db, -200.0);
}

// RMS of a band-pass state-variable filter's answer to a sine, after it has settled.
double bandPassLevel(int cutoff, double hz) {
    Filter f{};
    f.reset();
    const float s[3] = {2.0f, static_cast<float>(cutoff), 120.0f};
    f.set(s, RATE);
    std::vector<float> x(32768);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / 44100.0));
    f.render(x.data(), x.data(), static_cast<int>(x.size()));
    double sum = 0.0;
    for (size_t i = x.size() / 2; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// The printed cutoff against where the unit's band-pass peaks, found among sines half a percent
// apart around it.
TEST(ParamTimes, FilterCutoffIsWhereTheUnitsBandPassPeaks) {
    for (int v : {0, 40, 64, 100, 127}) {
        SCOPED_TRACE(v);
        const double printed = filterCutoffHertz(v);
        double loudestHz = 0.0, loudest = -1.0;
        for (double hz = printed * 0.8; hz < printed * 1.2; hz *= 1.005) {
            const double level = bandPassLevel(v, hz);
            if (level > loudest) {
                loudest = level;
                loudestHz = hz;
            }
        }
        EXPECT_NEAR(loudestHz, printed, printed * 0.02);
    }
    EXPECT_NEAR(filterCutoffHertz(128), 14700.0, 0.01) << "f = 1 is a sixth of twice the rate";
}

struct DelayRings {
    std::vector<float> left, right;
    ModDelay unit{};
    DelayRings(int length, float delay, float rate)
        : left(static_cast<size_t>(length)), right(static_cast<size_t>(length)) {
        unit.ringLeft = left.data();
        unit.ringRight = right.data();
        unit.indexMask = length - 1;
        unit.init();
        const float s[7] = {128.0f, 64.0f, delay, delay, rate, 0.0f, 64.0f};
        unit.set(s, RATE);
    }
};

// The printed rate against the unit's LFO phase wraps counted as it delays silence.
TEST(ParamTimes, DelayLfoRateIsHowOftenTheUnitsPhaseWraps) {
    for (int v : {0, 64, 128}) {
        SCOPED_TRACE(v);
        DelayRings d(2048, 0.0f, static_cast<float>(v));
        std::vector<float> send(128, 0.0f), mix(256);
        int first = -1, last = -1, wraps = 0;
        for (int block = 0; block < 100000; ++block) {
            const uint32_t before = d.unit.phase;
            d.unit.renderSend(send.data(), mix.data(), 128);
            if (d.unit.phase < before) {
                if (first < 0) first = block;
                last = block;
                ++wraps;
            }
        }
        ASSERT_GT(wraps, 2);
        const double measured = (wraps - 1) / ((last - first) * FRAME_SECONDS);
        EXPECT_NEAR(delayLfoHertz(v), measured, measured * 0.01);
    }
    EXPECT_NEAR(delayLfoHertz(64), 0.633, 0.001);
}

// The printed delay against where an impulse comes out; the left tap is one sample shorter, and
// 0 reads back the whole ring.
TEST(ParamTimes, DelayStepsAreWhereAnImpulseComesOut) {
    for (const auto& [length, songWide] : {std::pair{2048, false}, std::pair{32768, true}}) {
        for (int v : {0, 1, 32, 100}) {
            SCOPED_TRACE(v);
            DelayRings d(length, static_cast<float>(v), 64.0f);
            const int frames = length + 8;
            std::vector<float> send(static_cast<size_t>(frames), 0.0f);
            std::vector<float> mix(2 * static_cast<size_t>(frames), 0.0f);
            send[0] = 1.0f;
            d.unit.renderSend(send.data(), mix.data(), frames);
            int side[2] = {-1, -1};
            for (int i = 0; i < frames; ++i) {
                for (int c = 0; c < 2; ++c)
                    if (side[c] < 0 && mix[2 * static_cast<size_t>(i) + c] > 0.5f) side[c] = i;
            }
            const int printed = delaySamples(songWide, v);
            EXPECT_EQ(side[1], printed);
            EXPECT_EQ(side[0], printed - 1);
        }
    }
}

}  // namespace
}  // namespace kestrune
