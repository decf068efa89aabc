#include "synth/voice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "synth/dsp/dsp_math.h"
#include "synth/dsp/lanes.h"
#include "synth/full/voice_passes.h"

namespace kestrune {
namespace {

const RateConstants RATES = makeRateConstants(44100);
constexpr int N = 128;

// A plain patch: oscillator 1 a triangle, the others off, filters bypassed, no distortion,
// instant attack to a held full level.
struct Params {
    float p[59];
    Params() {
        const float bytes[59] = {
            64, 64,                         // pan, transpose
            1,  0,   64,  64, 64,  128,     // oscillator 1: TriSaw, colour 64, full gain
            0,  0,   64,  64, 64,  128,     // oscillator 2: off
            0,  0,   64,  64, 64,  128,     // oscillator 3: off
            0,  128, 0,   0,  128, 0,       // filters: bypass
            0,  64,                         // routing, balance
            0,  32,  64,  64,               // distortion off
            0,  0,   128, 64, 64,  128,     // envelope 1
            0,  0,   128, 64, 64,  128,     // envelope 2
            0,  0,   0,   64, 0,   0,   0,  // lfo 1
            0,  0,   0,   64, 0,   0,   0,  // lfo 2
            0,                              // retrigger
        };
        for (int i = 0; i < 59; ++i) p[i] = bytes[i];
    }
};

struct Buses {
    float voice[MAX_FRAME_SAMPLES] = {};
    float voice2[MAX_FRAME_SAMPLES] = {};
    float channel[2 * MAX_FRAME_SAMPLES] = {};
    float auxA[2 * MAX_FRAME_SAMPLES] = {};
    float auxB[2 * MAX_FRAME_SAMPLES] = {};
    VoiceBuses view() { return {voice, voice2, channel, auxA, auxB}; }
    void clearChannel() {
        for (float& v : channel) v = 0.0f;
    }
};

Voice startVoice(const Params& params, int note = 60) {
    Voice v{};
    v.reset(1u, 2u);
    v.set(params.p, RATES);
    v.noteOn(note, 100.0f, RATES);
    return v;
}

// One frame as the engine runs it; returns the channel bus content (left, right interleaved).
std::vector<float> frame(Voice& v, const Params& params, Buses& b) {
    v.set(params.p, RATES);
    v.tick(RATES);
    b.clearChannel();
    v.render(N, b.view(), RATES);
    return std::vector<float>(b.channel, b.channel + 2 * N);
}

// Frequency from the upward zero crossings of the left side, interpolated between samples.
double measureHz(const std::vector<float>& left) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < left.size(); ++i) {
        if (left[i - 1] < 0.0f && left[i] >= 0.0f) {
            const double t = (i - 1) + left[i - 1] / (left[i - 1] - left[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return (crossings - 1) / (last - first) * 44100.0;
}

TEST(Voice, RenderedPitch) {
    struct Row {
        int note;
        float transpose, coarse, fine;
        double hz;
    };
    const Row rows[] = {
        {60, 64, 64, 64, 130.8128}, {72, 64, 64, 64, 261.6256},
        {60, 64, 76, 64, 261.6256}, {60, 52, 64, 64, 65.4064},
        {69, 64, 64, 64, 220.0},    {60, 64, 64, 96, 130.8128 * std::pow(2.0, 0.25 / 12)},
    };
    for (const Row& r : rows) {
        Params params;
        params.p[1] = r.transpose;
        params.p[4] = r.coarse;
        params.p[5] = r.fine;
        Voice v = startVoice(params, r.note);
        Buses b;
        std::vector<float> left;
        for (int f = 0; f < 350; ++f) {
            std::vector<float> out = frame(v, params, b);
            // Skip the first frames while the DC filter settles.
            for (int i = 0; f >= 10 && i < N; ++i) left.push_back(out[2 * i] - DENORMAL_OFFSET);
        }
        EXPECT_NEAR(measureHz(left), r.hz, 0.01)
            << "note " << r.note << " transpose " << r.transpose << " coarse " << r.coarse;
    }
}

TEST(Voice, SilentChainAddsDenormalOffsetPerVoice) {
    Params params;
    params.p[2] = 0;  // every oscillator off: the chain output is exactly 0
    Voice a = startVoice(params), b2 = startVoice(params);
    Buses b;
    for (int f = 0; f < 3; ++f) {
        a.set(params.p, RATES);
        a.tick(RATES);
        b2.set(params.p, RATES);
        b2.tick(RATES);
        b.clearChannel();
        a.render(N, b.view(), RATES);
        for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(b.channel[i], DENORMAL_OFFSET);
        b2.render(N, b.view(), RATES);
        for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(b.channel[i], 2.0f * DENORMAL_OFFSET);
    }
}

TEST(Voice, PanGains) {
    const float pans[4] = {0, 64, 128, 200};
    const float left[4] = {1.0f, 0.70710677f, 0.0f, 0.0f};
    const float right[4] = {0.0f, 0.70710677f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        Params params;
        params.p[0] = pans[i];
        Voice v = startVoice(params);
        EXPECT_EQ(v.panLeft, left[i]) << pans[i];
        EXPECT_EQ(v.panRight, right[i]) << pans[i];
        Buses b;
        frame(v, params, b);
        std::vector<float> out = frame(v, params, b);
        for (int s = 0; s < N; ++s) {
            const float y = b.voice[s] * (v.amp - (N - s) * v.ampStep);
            ASSERT_NEAR(out[2 * s], y * left[i] + DENORMAL_OFFSET, 1e-6);
            ASSERT_NEAR(out[2 * s + 1], y * right[i] + DENORMAL_OFFSET, 1e-6);
        }
    }
}

TEST(Voice, FilterRoutingRunsFilter2OnlyWhenUsed) {
    const struct {
        float routing;
        bool filter2Runs;
    } rows[] = {{0, false}, {1, true}, {2, true}, {3, true}, {127, true}};
    for (const auto& r : rows) {
        Params params;
        params.p[23] = 1;  // filter 2 low-pass, filter 1 bypass
        params.p[24] = 40;
        params.p[25] = 64;
        params.p[26] = r.routing;
        Voice v = startVoice(params);
        Buses b;
        frame(v, params, b);
        frame(v, params, b);
        EXPECT_EQ(v.filter2.band != 0.0f || v.filter2.low != 0.0f, r.filter2Runs) << r.routing;
    }
}

// Renders a few frames and returns the left side, without the offset.
std::vector<float> renderLeft(const Params& params, int frames) {
    Voice v = startVoice(params);
    Buses b;
    std::vector<float> left;
    for (int f = 0; f < frames; ++f) {
        std::vector<float> out = frame(v, params, b);
        for (int i = 0; i < N; ++i) left.push_back(out[2 * i] - DENORMAL_OFFSET);
    }
    return left;
}

TEST(Voice, SerialAndParallelMixes) {
    Params lowPass, highPass;
    lowPass.p[20] = 1;
    lowPass.p[21] = 40;
    lowPass.p[22] = 30;
    highPass.p[20] = 3;
    highPass.p[21] = 70;
    highPass.p[22] = 30;
    const std::vector<float> onlyLow = renderLeft(lowPass, 4);
    const std::vector<float> onlyHigh = renderLeft(highPass, 4);

    Params both = lowPass;
    both.p[23] = highPass.p[20];
    both.p[24] = highPass.p[21];
    both.p[25] = highPass.p[22];
    both.p[26] = 2;
    const float balances[3] = {0, 64, 128};
    const float gain1[3] = {1, 1, 0}, gain2[3] = {0, 1, 1};
    for (int k = 0; k < 3; ++k) {
        both.p[27] = balances[k];
        Voice v = startVoice(both);
        EXPECT_EQ(v.filter1Gain, gain1[k]);
        EXPECT_EQ(v.filter2Gain, gain2[k]);
        const std::vector<float> mix = renderLeft(both, 4);
        for (size_t i = 0; i < mix.size(); ++i) {
            ASSERT_NEAR(mix[i], gain1[k] * onlyLow[i] + gain2[k] * onlyHigh[i], 2e-6)
                << "balance " << balances[k] << " sample " << i;
        }
    }
    // Balance 32: filter 2 at half gain.
    both.p[27] = 32;
    Voice half = startVoice(both);
    EXPECT_EQ(half.filter1Gain, 1.0f);
    EXPECT_EQ(half.filter2Gain, 0.5f);

    // Serial: the high-pass runs on the low-pass output, unlike either filter alone.
    both.p[26] = 1;
    const std::vector<float> serial = renderLeft(both, 4);
    double diff = 0.0;
    for (size_t i = 0; i < serial.size(); ++i) diff += std::fabs(serial[i] - onlyLow[i]);
    EXPECT_GT(diff, 1.0);
}

TEST(Voice, RetriggerModes) {
    const struct {
        float mode;
        bool phasesZero, silentStart;
    } rows[] = {{0, false, false}, {1, true, false}, {2, true, true}, {5, true, false}};
    for (const auto& r : rows) {
        Params params;
        params.p[8] = 4;  // oscillator 2 noise
        params.p[13] = 16;
        params.p[20] = 1;  // filter 1 low-pass
        params.p[21] = 90;
        params.p[32] = 40;  // slow enough attack that levels are mid-way
        params.p[38] = 40;
        params.p[58] = r.mode;
        Voice v = startVoice(params);
        Buses b;
        for (int f = 0; f < 3; ++f) frame(v, params, b);
        v.release();
        frame(v, params, b);
        const uint32_t phase = v.oscillators[0].phase;
        const uint32_t seed = v.oscillators[1].noiseSeed;
        const float level1 = v.envelope1.level, level2 = v.envelope2.level, amp = v.amp;
        const float low = v.filter1.low;
        ASSERT_NE(phase, 0u);
        ASSERT_GT(level1, 0.0f);
        ASSERT_NE(low, 0.0f);
        ASSERT_EQ(v.envelope2.state, EnvState::Release);

        v.set(params.p, RATES);
        v.noteOn(64, 90.0f, RATES);
        EXPECT_EQ(v.gate, 1);
        EXPECT_EQ(v.noteNumber, 64);
        EXPECT_EQ(v.velocity, 90.0f);
        EXPECT_EQ(v.envelope1.state, EnvState::Attack);
        EXPECT_EQ(v.envelope2.state, EnvState::Attack);
        EXPECT_EQ(v.oscillators[0].phase, r.phasesZero ? 0u : phase) << r.mode;
        EXPECT_EQ(v.oscillators[1].noiseSeed, r.silentStart ? NOISE_SEEDS[1] : seed);
        EXPECT_EQ(v.envelope1.level, r.silentStart ? 0.0f : level1);
        EXPECT_EQ(v.envelope2.level, r.silentStart ? 0.0f : level2);
        EXPECT_EQ(v.amp, r.silentStart ? 0.0f : amp);
        EXPECT_EQ(v.filter1.low, r.silentStart ? 0.0f : low);

        // The next frame's first sample uses the amplitude the voice had before its ramp.
        std::vector<float> out = frame(v, params, b);
        if (r.silentStart) {
            EXPECT_EQ(out[0], DENORMAL_OFFSET);
            EXPECT_EQ(out[1], DENORMAL_OFFSET);
        } else {
            EXPECT_NE(out[0], DENORMAL_OFFSET);
        }
    }
}

TEST(Voice, AmplitudeRampsLinearlyToEnvelopeOutput) {
    Params params;
    params.p[58] = 2;
    params.p[37] = 64;  // envelope 1 gain one half
    Voice v = startVoice(params);
    Buses b;
    std::vector<float> out = frame(v, params, b);
    EXPECT_FLOAT_EQ(v.amp, 0.5f);
    for (int i = 0; i < N; ++i) {
        const float y = b.voice[i] * (0.5f * i / N);
        ASSERT_NEAR(out[2 * i], y * 0.70710677f + DENORMAL_OFFSET, 1e-6) << i;
    }
    // Held at the same level: the next frame is flat at 0.5.
    out = frame(v, params, b);
    EXPECT_EQ(v.ampStep, 0.0f);
    for (int i = 0; i < N; ++i) {
        ASSERT_NEAR(out[2 * i], b.voice[i] * 0.5f * 0.70710677f + DENORMAL_OFFSET, 1e-6);
    }
}

TEST(Voice, EndsWhenEnvelope1TurnsOff) {
    // Release 0: the first tick after release ends the voice although amp is still up.
    Params params;
    params.p[36] = 0;
    Voice v = startVoice(params);
    Buses b;
    frame(v, params, b);
    frame(v, params, b);
    EXPECT_FALSE(v.ended());
    v.release();
    EXPECT_EQ(v.gate, 0);
    v.set(params.p, RATES);
    v.tick(RATES);
    EXPECT_TRUE(v.ended());
    EXPECT_GT(v.amp, 0.9f);

    // Sustain 0: a held note ends once its decay reaches the floor.
    Params decaying;
    decaying.p[33] = 20;
    decaying.p[34] = 0;
    Voice held = startVoice(decaying);
    int frames = 0;
    while (!held.ended() && frames < 1000) {
        held.set(decaying.p, RATES);
        held.tick(RATES);
        ++frames;
    }
    EXPECT_TRUE(held.ended());
    EXPECT_EQ(held.gate, 1);
}

TEST(Voice, NoteOnRecomputesPitchWithoutRender) {
    Params params;
    params.p[1] = 66;  // transpose +2
    Voice v = startVoice(params, 58);
    const uint32_t step60 = v.oscillators[0].phaseStep;
    v.set(params.p, RATES);
    v.noteOn(70, 100.0f, RATES);
    EXPECT_EQ(v.oscillators[0].note, 72.0f);
    EXPECT_NEAR(static_cast<double>(v.oscillators[0].phaseStep) / step60, 2.0, 1e-6);
    EXPECT_NEAR(step60 / 4294967296.0 * 44100.0, 130.8128, 0.001);
}

TEST(Voice, LaterOscillatorsUseEarlierOnes) {
    // Oscillator 1 sine, oscillator 2 ring sine at the same pitch: the bus holds the square.
    Params params;
    params.p[2] = 3;
    params.p[8] = 3;
    params.p[9] = 1;
    params.p[14] = 1;  // oscillator 3 triangle at gain 0 adds nothing
    params.p[19] = 0;
    Voice v = startVoice(params);
    v.set(params.p, RATES);
    v.tick(RATES);
    Buses b;
    v.render(N, b.view(), RATES);
    // The DC filter follows, so compare against the same chain fed the squared sine.
    Voice ref = startVoice(params);
    float expect[N];
    uint32_t ph = 0;
    for (int i = 0; i < N; ++i, ph += v.oscillators[0].phaseStep) {
        const float s = static_cast<float>(std::sin(2.0 * M_PI * (ph / 4294967296.0)));
        expect[i] = s * s;
    }
    ref.dcFilter.renderMono(expect, expect, N, RATES.dcCoefficient);
    for (int i = 0; i < N; ++i) ASSERT_NEAR(b.voice[i], expect[i], 5e-5) << i;
}

// Voices whose filters run side by side in lanes must sound exactly as each alone, whatever
// mix of filter modes, routings and distortions meets in one call.
TEST(Voice, LanesMatchVoicesRenderedOneByOne) {
    struct Case {
        float routing, filter1, filter2, distortion;
    };
    const Case cases[] = {
        {0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0},
        {0, 5, 0, 0}, {0, 6, 0, 0}, {0, 7, 0, 0}, {0, 0, 0, 0},  // filter 1 only, every mode
        {1, 1, 6, 0},  // serial: state-variable into ladder
        {1, 7, 2, 1},  // with overdrive before the DC filter
        {3, 0, 5, 2},  // any other routing value is serial too
        {1, 1, 1, 4},  // decimator
        {0, 6, 0, 1},  // ladders before overdrive and clipping
        {0, 7, 0, 2},
    };
    constexpr int CASES = sizeof cases / sizeof cases[0];
    // Each case in 1 to 4 voices (so lanes run full and partly empty, and many voices of one
    // kind take several passes), all in one call.
    for (int copies : {1, 2, 3, 4}) {
        const int count = CASES * copies;
        std::vector<Params> params(count);
        std::vector<Voice> alone(count), laned(count);
        std::vector<std::vector<float>> outputs(count, std::vector<float>(2 * MAX_FRAME_SAMPLES));
        std::vector<float*> outputPointers(count);
        std::vector<Voice*> group(count);
        for (int k = 0; k < count; ++k) {
            const Case& c = cases[k % CASES];
            Params& p = params[k];
            p.p[26] = c.routing;
            p.p[20] = c.filter1;
            p.p[23] = c.filter2;
            p.p[28] = c.distortion;
            p.p[21] = 40.0f + 7.0f * k;  // each voice its own cutoffs and resonances
            p.p[22] = 3.0f * k;
            p.p[24] = 90.0f - 2.0f * k;
            p.p[25] = 60.0f;
            p.p[30] = 100.0f;
            p.p[0] = static_cast<float>(9 * k % 128);  // and its own pan
            alone[k] = laned[k] = startVoice(p, 40 + k);
            outputPointers[k] = outputs[k].data();
            group[k] = &laned[k];
        }
        Buses b;
        for (int f = 0; f < 3; ++f) {
            // The middle frame's length is no multiple of the lanes' block of samples.
            const int n = f == 1 ? N - 3 : N;
            for (int k = 0; k < count; ++k) {
                for (Voice* v : {&alone[k], &laned[k]}) {
                    v->set(params[k].p, RATES);
                    v->tick(RATES);
                }
            }
            renderVoicesInLanes(group.data(), count, outputPointers.data(), n, b.view(), RATES);
            for (int k = 0; k < count; ++k) {
                // What the voice alone adds to a silent channel bus.
                b.clearChannel();
                alone[k].render(n, b.view(), RATES);
                for (int i = 0; i < 2 * n; ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(outputs[k][i]),
                              std::bit_cast<uint32_t>(b.channel[i]))
                        << "case " << k % CASES << ", " << copies << " copies, frame " << f
                        << ", sample " << i / 2 << (i % 2 == 0 ? " left" : " right");
                }
                ASSERT_NE(b.channel[2 * n - 2], b.channel[2 * n - 1]) << "case " << k % CASES;
                ASSERT_EQ(alone[k].amp, laned[k].amp);
            }
        }
    }
}

// renderMono and addToChannel together are render.
TEST(Voice, RenderIsMonoSignalRampedAndPanned) {
    Params params;
    params.p[0] = 30;
    params.p[20] = 1;
    params.p[21] = 60;
    Voice a = startVoice(params);
    Voice b = a;
    Buses one, two;
    for (int f = 0; f < 2; ++f) {
        std::vector<float> viaRender = frame(a, params, one);
        b.set(params.p, RATES);
        b.tick(RATES);
        two.clearChannel();
        b.renderMono(two.voice, N, two.view(), RATES);
        b.addToChannel(two.voice, N, two.channel);
        for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(two.channel[i], viaRender[i]) << i;
    }
}

// Units skip recomputing when their inputs repeat; any change of settings, note or rate must
// still give what a fresh voice computes.
TEST(Voice, SettingsAfterChangesMatchAFreshVoice) {
    const RateConstants rates48 = makeRateConstants(48000);
    Params first, second;
    second.p[2] = 2;     // oscillator 1 becomes a pulse
    second.p[4] = 70;    // with another coarse pitch
    second.p[21] = 50;   // filter 1 cutoff
    second.p[32] = 30;   // envelope 1 attack
    second.p[47] = 90;   // LFO 1 rate
    second.p[29] = 100;  // distortion input gain
    struct Step {
        const Params* params;
        const RateConstants* rates;
        int note;
    };
    const Step steps[] = {{&first, &RATES, 60},
                          {&second, &RATES, 60},
                          {&second, &RATES, 67},
                          {&second, &rates48, 67},
                          {&first, &rates48, 67}};
    Voice v = startVoice(first);
    for (const Step& step : steps) {
        v.noteNumber = step.note;
        v.set(step.params->p, *step.rates);
        Voice fresh{};
        fresh.reset(1u, 2u);
        fresh.noteNumber = step.note;
        fresh.set(step.params->p, *step.rates);
        for (int o = 0; o < 3; ++o) {
            EXPECT_EQ(v.oscillators[o].phaseStep, fresh.oscillators[o].phaseStep) << o;
            EXPECT_EQ(v.oscillators[o].noiseFreq, fresh.oscillators[o].noiseFreq) << o;
            EXPECT_EQ(v.oscillators[o].mode, fresh.oscillators[o].mode) << o;
        }
        EXPECT_EQ(v.filter1.freq, fresh.filter1.freq);
        EXPECT_EQ(v.envelope1.attackStep, fresh.envelope1.attackStep);
        EXPECT_EQ(v.lfo1.phaseStep, fresh.lfo1.phaseStep);
        EXPECT_EQ(v.distortion.drive, fresh.distortion.drive);
    }
}

}  // namespace
}  // namespace kestrune
