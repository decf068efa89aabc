// The engine instance: init, frame delivery, output modes, the master chain and the meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <utility>

#include "engine_harness.h"

namespace kestrune::test {
namespace {

struct RateCase {
    int32_t rate;
    int32_t frameSamples;
};

class FrameLength : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameLength, FollowsSampleRate) {
    EngineHarness h({simplePatch()}, GetParam().rate);
    EXPECT_EQ(h->getFrameSamples(), GetParam().frameSamples);
    EXPECT_EQ(h.probe().rates().frameRecip, 1.0f / static_cast<float>(GetParam().frameSamples));
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameLength,
                         ::testing::Values(RateCase{44100, 128}, RateCase{48000, 140},
                                           RateCase{22050, 64}, RateCase{96000, 279}));

TEST(Engine, InitClearsADirtyInstance) {
    const auto map = buildPatchMap({simplePatch()});
    std::unique_ptr<SynthEngine> e(new SynthEngine);
    std::memset(static_cast<void*>(e.get()), 0x5A, sizeof(SynthEngine));
    e->init(map.data(), 44100);
    int32_t counts[17];
    int32_t programs[16];
    std::fill_n(counts, 17, -1);
    std::fill_n(programs, 16, -1);
    e->getVoiceCounts(counts);
    e->getPrograms(programs);
    SynthEngineProbe probe{*e};
    EXPECT_TRUE(std::all_of(counts, counts + 17, [](int32_t c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(programs, programs + 16, [](int32_t p) { return p == 0; }));
    EXPECT_EQ(probe.runningStatus(), 0);
    EXPECT_EQ(probe.frameRemaining(), 0);
    EXPECT_EQ(probe.channelControls()[4].controller[6], 127);
    EXPECT_EQ(probe.channelControls()[4].controller[0], 0);
    EXPECT_EQ(probe.highCutCoef(), 0.0f);
    EXPECT_EQ(probe.channels()[3].modDelay.ringLeft, probe.channelDelayBuffers()[3][0]);
    EXPECT_EQ(probe.songDelay().indexMask, SONG_DELAY_SIZE - 1);
}

TEST(Engine, ZeroFramesComputesNothing) {
    EngineHarness h({simplePatch()});
    h.midi({0x90, 60, 100});
    float out[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    h->render(out, 0, nullptr, 0);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(h.probe().frameRemaining(), 0);
    EXPECT_EQ(h.probe().voices()[0].envelope1.output, 0.0f);  // no control pass ran
}

TEST(Engine, FramesAreHandedOutAcrossCalls) {
    EngineHarness whole({simplePatch()});
    EngineHarness split({simplePatch()});
    whole.midi({0x90, 60, 100});
    split.midi({0x90, 60, 100});
    const auto expected = whole.render(200);
    auto first = split.render(100);
    EXPECT_EQ(split.probe().frameRemaining(), 28);
    const auto second = split.render(100);
    EXPECT_EQ(split.probe().frameRemaining(), 56);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, expected);
    EXPECT_FALSE(allZero(expected));
}

TEST(Engine, NoteOnMidFrameIsHeardFromTheNextFrame) {
    EngineHarness late({simplePatch()});
    EngineHarness aligned({simplePatch()});
    auto got = late.render(100);
    late.midi({0x90, 60, 100});
    const auto rest = late.render(156);
    got.insert(got.end(), rest.begin(), rest.end());

    auto expected = aligned.render(128);
    aligned.midi({0x90, 60, 100});
    const auto next = aligned.render(128);
    expected.insert(expected.end(), next.begin(), next.end());

    EXPECT_EQ(got, expected);
    EXPECT_TRUE(allZero(got, 0, 256));
    EXPECT_FALSE(allZero(got, 256));
}

TEST(Engine, PlanarAndAddingOutput) {
    EngineHarness ref({simplePatch()});
    EngineHarness planar({simplePatch()});
    EngineHarness adding({simplePatch()});
    for (EngineHarness* h : {&ref, &planar, &adding}) h->midi({0x90, 60, 100});
    const auto expected = ref.render(300);

    std::vector<float> left(300, 1.0f), right(300, 2.0f);
    planar->render(left.data(), 300, right.data(), 1);
    std::vector<float> interleaved(600, 0.5f);
    adding->render(interleaved.data(), 300, nullptr, 1);
    for (size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(left[i], 1.0f + expected[2 * i]) << i;
        ASSERT_EQ(right[i], 2.0f + expected[2 * i + 1]) << i;
        ASSERT_EQ(interleaved[2 * i], 0.5f + expected[2 * i]) << i;
    }

    std::vector<float> l2(50, 9.0f), r2(50, 9.0f);
    ref->render(l2.data(), 50, r2.data(), 0);
    const auto more = planar.render(50);  // planar is at the same position now
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(l2[i], more[2 * i]);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(r2[i], more[2 * i + 1]);
}

TEST(Engine, SilentUntilGlobalsAreSet) {
    EngineHarness h({simplePatch()}, 44100, false);
    h.midi({0x90, 60, 100});
    EXPECT_TRUE(allZero(h.render(512)));
    h->setGlobals(h.globals.data());
    EXPECT_FALSE(allZero(h.render(512)));
}

TEST(Engine, MasterLowCutAndHighCut) {
    EngineHarness open({simplePatch()});
    EXPECT_EQ(open.probe().lowCutCoef(), 1.0f / 16384.0f);
    EXPECT_EQ(open.probe().highCutCoef(), 1.0f);
    open.midi({0x90, 60, 100});
    const auto bright = open.render(1024);
    // A coefficient of exactly 1 bypasses the high-cut and leaves its state alone.
    EXPECT_EQ(open.probe().highCutState()[0], 0.0f);
    EXPECT_EQ(open.probe().highCutState()[1], 0.0f);

    EngineHarness closed({simplePatch()}, 44100, false);
    closed.globals[12] = 3;  // coefficient 1/1024: a corner near 7 Hz
    closed->setGlobals(closed.globals.data());
    closed.midi({0x90, 60, 100});
    const auto dull = closed.render(1024);
    EXPECT_NE(closed.probe().highCutState()[0], 0.0f);
    double energyBright = 0.0, energyDull = 0.0;
    for (size_t i = 0; i < bright.size(); ++i) {
        energyBright += bright[i] * bright[i];
        energyDull += dull[i] * dull[i];
    }
    EXPECT_LT(energyDull, energyBright * 0.1);
}

// The song-wide cuts are tuned at 44100 Hz; at other rates their one-poles keep the response
// (low cut at setting 20, corner near 190 Hz; high cut at 64, near 1.9 kHz). Unscaled, the
// coefficients would move both corners with the rate. The low cut passes x - low[n-1], whose
// gain above the corner is 2 / (2 - c): at higher settings it stands that much apart (0.46 dB
// at setting 40 at 22050 Hz).
TEST(Engine, MasterCutsKeepTheirCornersAtOtherRates) {
    // Up to 4 kHz: near the Nyquist frequency of 22050 Hz a one-pole's response flattens.
    constexpr double TOLERANCE_DB = 0.4;
    // Gain in dB at f of the low cut's output x - low[n-1], or of the high cut's low-pass.
    auto gainDb = [](double rate, double c, double f, bool lowCut) {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
        const std::complex<double> lowPass = c / (1.0 - (1.0 - c) * z1);
        return 20.0 * std::log10(std::abs(lowCut ? 1.0 - z1 * lowPass : lowPass));
    };
    auto coefficients = [](int32_t rate) {
        EngineHarness h({simplePatch()}, rate, false);
        h.globals[GlobalParam::LOW_CUT] = 20;
        h.globals[GlobalParam::HIGH_CUT] = 64;
        h->setGlobals(h.globals.data());
        return std::pair<double, double>{h.probe().lowCutCoef(), h.probe().highCutCoef()};
    };
    const auto [low44, high44] = coefficients(44100);
    for (const int32_t rate : {22050, 96000}) {
        const auto [low, high] = coefficients(rate);
        for (const double f : {50.0, 100.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, at " + std::to_string(f) + " Hz");
            EXPECT_NEAR(gainDb(rate, low, f, true), gainDb(44100, low44, f, true), TOLERANCE_DB);
            EXPECT_NEAR(gainDb(rate, high, f, false), gainDb(44100, high44, f, false),
                        TOLERANCE_DB);
        }
    }
}

// Recomputes a meter from the frame the engine left in its buses.
void expectMeter(const float before[2], const float* bus, int n, int32_t mode, float l, float r) {
    float m[2] = {before[0], before[1]};
    if (mode == 0) {
        for (int i = 0; i < n; ++i) {
            for (int s = 0; s < 2; ++s) m[s] = std::max(m[s], std::fabs(bus[2 * i + s])) * 0.9999f;
        }
    } else {
        for (int s = 0; s < 2; ++s) {
            float sum = 0.0f;
            for (int i = 0; i < n; ++i) sum += bus[2 * i + s] * bus[2 * i + s];
            m[s] = sum / static_cast<float>(n);
        }
    }
    EXPECT_FLOAT_EQ(l, m[0]);
    EXPECT_FLOAT_EQ(r, m[1]);
}

TEST(Engine, MetersInBothModes) {
    for (int32_t mode : {0, 1}) {
        EngineHarness h({simplePatch().set(VoiceParam::PAN, 20)});  // panned left: sides differ
        h->setMetersEnabled(true);
        h->setMeterMode(mode);
        h.midi({0x92, 60, 100});
        h.render(128 * 3);
        for (int frame = 0; frame < 3; ++frame) {
            float channelBefore[2], masterBefore[2];
            h->getChannelMeter(2, &channelBefore[0], &channelBefore[1]);
            h->getMasterMeter(&masterBefore[0], &masterBefore[1]);
            h.render(128);
            float l, r;
            h->getChannelMeter(2, &l, &r);
            ASSERT_GT(l, r);
            // A plain strip (this one) runs ahead of the mix on the channel's own bus.
            ASSERT_TRUE(h.probe().channels()[2].plainStrip());
            expectMeter(channelBefore, h.probe().stripBus()[2], 128, mode, l, r);
            h->getMasterMeter(&l, &r);
            expectMeter(masterBefore, h.probe().mainBus(), 128, mode, l, r);
        }
        h.midi({0xB2, 120, 0});
        h.render(128);
        float l = 1.0f, r = 1.0f;
        h->getChannelMeter(2, &l, &r);
        EXPECT_EQ(l, 0.0f);
        EXPECT_EQ(r, 0.0f);
    }
}

TEST(Engine, MetersRunOnlyWhenSwitchedOnAndStayOnAcrossReset) {
    EngineHarness h({simplePatch()});
    h.midi({0x92, 60, 100});
    h.render(128 * 3);
    float l = 1.0f, r = 1.0f;
    h->getChannelMeter(2, &l, &r);
    EXPECT_EQ(l, 0.0f);
    h->getMasterMeter(&l, &r);
    EXPECT_EQ(l, 0.0f);

    h->setMetersEnabled(true);
    h.midi({0xFF});  // reset: clears the meters but keeps them switched on
    h->setGlobals(h.globals.data());
    h.midi({0x92, 60, 100});
    h.render(128 * 3);
    h->getChannelMeter(2, &l, &r);
    EXPECT_GT(l, 0.0f);
    h->getMasterMeter(&l, &r);
    EXPECT_GT(l, 0.0f);
}

// Voices render ahead of the mix unless an oscillator reads an aux bus: such a voice must still
// hear what lower channels sent in the same frame, and nothing from higher ones.
TEST(Engine, AuxOscillatorHearsLowerChannelsInTheSameFrame) {
    TestPatch sender = simplePatch();
    sender.set(Patch::CHANNEL_FIRST + ChannelParam::AUX_A_SEND, 127);
    TestPatch listener = simplePatch();
    // Oscillator 1 reads aux A.
    listener.set(VoiceParam::OSC1 + OscSetting::MODE, 6)
        .set(VoiceParam::OSC1 + OscSetting::GAIN, 127);
    for (const auto& [senderChannel, hears] : {std::pair{1, true}, std::pair{5, false}}) {
        EngineHarness h({sender, listener});
        h->setMetersEnabled(true);
        h.midi({static_cast<uint8_t>(0xC3), 1});
        h.midi({static_cast<uint8_t>(0x90 | senderChannel), 60, 100});
        h.midi({0x93, 60, 100});
        h.render(128 * 4);
        float l = 0.0f, r = 0.0f;
        h->getChannelMeter(3, &l, &r);
        if (hears) {
            EXPECT_GT(l, 0.01f) << senderChannel;
        } else {
            EXPECT_LT(l, 0.001f) << senderChannel;
        }
    }
}

TEST(Engine, VoiceEndingInTheControlPassIsNotRendered) {
    // Release 0: the level drops to 0 in one tick.
    EngineHarness h({simplePatch().set(VoiceParam::ENV1 + EnvelopeSetting::RELEASE, 0)});
    h->setMetersEnabled(true);
    h.midi({0x95, 60, 100});
    h.render(256);
    float l = 0.0f, r = 0.0f;
    h->getChannelMeter(5, &l, &r);
    ASSERT_GT(l, 0.0f);
    h.midi({0x85, 60, 0});
    h.render(128);
    EXPECT_EQ(h.voicesOn(5), 0);
    h->getChannelMeter(5, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(Engine, ChannelWithoutVoicesDoesNoWork) {
    EngineHarness h({richPatch().poly(4)});
    h.globals = richGlobals();
    h->setGlobals(h.globals.data());
    h.midi({0x90, 60, 100});
    h.render(128 * 4);
    std::vector<uint8_t> strip(sizeof(Channel));
    std::memcpy(strip.data(), &h.probe().channels()[0], sizeof(Channel));
    h.render(128);
    EXPECT_NE(std::memcmp(strip.data(), &h.probe().channels()[0], sizeof(Channel)), 0);

    h.midi({0xB0, 120, 0});
    h.render(128);
    std::memcpy(strip.data(), &h.probe().channels()[0], sizeof(Channel));
    const std::vector<float> ring(h.probe().channelDelayBuffers()[0][0],
                                  h.probe().channelDelayBuffers()[0][0] + CHANNEL_DELAY_SIZE);
    h.render(128 * 3);
    EXPECT_EQ(std::memcmp(strip.data(), &h.probe().channels()[0], sizeof(Channel)), 0);
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), h.probe().channelDelayBuffers()[0][0]));
}

TEST(Engine, NonFiniteFrameBecomesSilenceAndClearsTheUnits) {
    struct Case {
        const char* unit;
        void (*poison)(SynthEngineProbe);
    };
    const Case cases[] = {
        {"reverb",
         [](SynthEngineProbe e) { std::fill_n(e.reverb().lines, REVERB_LINES_TOTAL, NAN); }},
        {"song delay",
         [](SynthEngineProbe e) { std::fill_n(e.songDelayBuffers()[0], SONG_DELAY_SIZE, NAN); }},
        {"voice filter", [](SynthEngineProbe e) { e.voices()[0].filter1.low = NAN; }},
        {"bass boost", [](SynthEngineProbe e) { e.channels()[0].boostFilter.y1[0] = INFINITY; }},
        {"chorus",
         [](SynthEngineProbe e) {
             std::fill_n(e.channelDelayBuffers()[0][1], CHANNEL_DELAY_SIZE, NAN);
         }},
        {"speech", [](SynthEngineProbe e) { e.speech().resonatorState[1][0] = NAN; }},
        {"master cut", [](SynthEngineProbe e) { e.lowCutState()[0] = NAN; }},
    };
    const char* slots[256] = {"AH"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        EngineHarness h({richPatch().poly(4)}, 44100, false);
        h->setGlobals(richGlobals().data());
        h->setSpeechTexts(slots);
        h.midi({0x90, 60, 100, 0x9F, 57, 100});
        h.render(4096);
        c.poison(h.probe());
        // Delay lines and the compressor's lookahead hold the poison back for a while.
        std::vector<float> frame;
        for (int k = 0; k < 64 && h->getNonFiniteFrames() == 0; ++k)
            frame = h.render(h->getFrameSamples());
        ASSERT_EQ(h->getNonFiniteFrames(), 1u);
        EXPECT_TRUE(allZero(frame));

        // The poisoned memory is gone: later frames are finite without being silenced again,
        // and a new note sounds.
        h.midi({0x90, 62, 100, 0x9F, 57, 100});
        float peak = 0.0f;
        for (float v : h.render(4096)) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_EQ(h->getNonFiniteFrames(), 1u);
        EXPECT_GT(peak, 0.01f);
        // The count belongs to the instance, not to one song: a reset does not clear it.
        h.midi({0xFF});
        EXPECT_EQ(h->getNonFiniteFrames(), 1u);
    }
}

TEST(Engine, RatesOutsideThePlayersRangeStayInsideTheBusesAndFinite) {
    // The player refuses these; a direct caller still gets a bounded frame and an engine that
    // returns (a zero frame once looped for ever, a huge one overran the buses).
    for (int32_t rate : {-44100, 0, 1, 50, 125, 200000}) {
        SCOPED_TRACE(rate);
        EngineHarness h({simplePatch()}, rate);
        EXPECT_GE(h->getFrameSamples(), 1);
        EXPECT_LE(h->getFrameSamples(), MAX_FRAME_SAMPLES);
        h.midi({0x90, 60, 100});
        for (float v : h.render(2000)) ASSERT_TRUE(std::isfinite(v));
        // Without a rate there is nothing to scale by; any positive rate plays cleanly.
        if (rate > 0) {
            EXPECT_EQ(h->getNonFiniteFrames(), 0u);
        }
    }
}

TEST(Engine, FixedSeedsAreRepeatableAndSurviveReset) {
    EngineHarness a({simplePatch()});
    EngineHarness b({simplePatch()});
    EXPECT_EQ(a.probe().voices()[5].lfo2.randomValue, b.probe().voices()[5].lfo2.randomValue);
    EXPECT_NE(a.probe().voices()[5].lfo1.randomValue, a.probe().voices()[5].lfo2.randomValue);
    const uint32_t firstSeed = a.probe().voices()[0].lfo1.randomValue;
    a.render(128);
    a.midi({0xFF});
    EXPECT_EQ(a.probe().voices()[0].lfo1.randomValue, firstSeed);
    EXPECT_EQ(a.probe().seedFixed(), 1);
}

TEST(Engine, SeedsVaryWithoutAFixedSeed) {
    const auto map = buildPatchMap({simplePatch()});
    std::unique_ptr<SynthEngine> e(new SynthEngine());
    e->init(map.data(), 44100);
    SynthEngineProbe probe{*e};
    EXPECT_NE(probe.voices()[0].lfo1.randomValue, probe.voices()[63].lfo2.randomValue);
}

}  // namespace
}  // namespace kestrune::test
