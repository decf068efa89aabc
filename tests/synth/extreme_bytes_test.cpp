// Patches and song-wide settings with any byte value must not break the engine: the engine checks
// no arguments, so whatever a song file carries reaches every unit, and each unit bounds what
// would make it unstable.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "synth/engine_harness.h"

namespace kestrune::test {
namespace {

// Far above anything a stable chain of gains reaches, far below a runaway's growth.
constexpr float RUNAWAY_LEVEL = 1e6f;

TestPatch filledPatch(uint8_t value) {
    TestPatch p;
    p.params.fill(value);
    p.poly(value);
    // Entries from every kind of source onto voice and channel bytes and past them.
    for (uint8_t source : {0, 3, 7, 8, 9, 10, 11, 200})
        p.mod(source, value, static_cast<uint8_t>(source * 11 % 96));
    return p;
}

// The busy instrument with the other unit modes: noise, FM and pulse oscillators, peak and
// ladder high-pass filters, the distortion as a filter, a bit crusher and a fed-back chorus
// before it, and an RMS compressor.
TestPatch otherModesPatch() {
    TestPatch p = richPatch();
    p.mods.clear();
    p.set(2, 4).set(6, 100).set(8, 5).set(14, 2);  // oscillator modes and noise colour
    p.set(20, 5).set(23, 7);                       // filter modes
    p.set(28, 6).set(30, 100).set(31, 100);        // voice distortion: band-pass filter
    p.set(66, 1).set(68, 3);                       // chorus first, bit crusher
    p.set(72, 100).set(73, 120);                   // chorus wet and feedback
    p.set(79, 2);                                  // RMS detector
    return p;
}

struct Outcome {
    bool finite = true;
    float peak = 0.0f;
    uint32_t silencedFrames = 0;
};

// Plays a chord for 512 frames, releases it and renders 512 more.
Outcome play(EngineHarness& h) {
    Outcome o;
    auto check = [&](const std::vector<float>& out) {
        for (float s : out) {
            if (!std::isfinite(s)) o.finite = false;
            o.peak = std::max(o.peak, std::fabs(s));
        }
    };
    h.midi({0x90, 60, 100, 64, 90, 67, 80});
    check(h.render(512));
    h.midi({0x80, 60, 0, 64, 0, 67, 0});
    check(h.render(512));
    o.silencedFrames = h->getNonFiniteFrames();
    return o;
}

void expectStable(const Outcome& o) {
    EXPECT_TRUE(o.finite);
    EXPECT_EQ(o.silencedFrames, 0u) << "the engine had to silence non-finite frames";
    EXPECT_LT(o.peak, RUNAWAY_LEVEL);
}

constexpr int GLOBAL_FIELDS = 22;
constexpr int PATCH_FIELDS = 88;

// One parameter: global bytes 0..21, then patch bytes 0..87.
class EveryByteValue : public ::testing::TestWithParam<int> {};

TEST_P(EveryByteValue, KeepsTheOutputFiniteAndBounded) {
    const int field = GetParam();
    TestPatch plainRich = richPatch();
    plainRich.mods.clear();  // entries would clamp their destinations
    for (TestPatch patch : {plainRich, otherModesPatch()}) {
        // One engine walks through all values, so that a unit's state meets every setting; the
        // patch byte is changed in place in the map, as a new frame reads it afresh.
        EngineHarness h({patch.poly(4)}, 44100, false);
        const size_t patchStart = h.map[0];  // offset of program 0's patch (below 256 here)
        std::array<uint8_t, 22> globals = richGlobals();
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE("value " + std::to_string(value));
            if (field < GLOBAL_FIELDS) {
                globals[static_cast<size_t>(field)] = static_cast<uint8_t>(value);
            } else {
                h.map[patchStart + static_cast<size_t>(field - GLOBAL_FIELDS)] =
                    static_cast<uint8_t>(value);
            }
            h->setGlobals(globals.data());
            expectStable(play(h));
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, EveryByteValue, ::testing::Range(0, GLOBAL_FIELDS + PATCH_FIELDS),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < GLOBAL_FIELDS
                                        ? "global" + std::to_string(info.param)
                                        : "patch" + std::to_string(info.param - GLOBAL_FIELDS);
                         });

// The rate scaling of reverb damping, low cuts, filter cutoffs and noise must not push any unit
// past its stable range at the rates the player accepts, for the documented top settings and
// for the wildest bytes.
TEST(ExtremeBytes, EveryAcceptedRateStaysStable) {
    TestPatch top = otherModesPatch();
    top.set(10, 127).set(11, 127).set(6, 128);   // noise at top pitch and colour
    top.set(21, 128).set(22, 128).set(24, 128);  // cutoffs and resonance at the top
    std::array<uint8_t, 22> topGlobals = richGlobals();
    topGlobals[0] = 128;  // longest decay
    topGlobals[1] = 128;  // brightest
    topGlobals[2] = 128;  // reverb low cut
    topGlobals[3] = 128;
    topGlobals[5] = 128;  // delay feedback
    topGlobals[11] = 128;
    topGlobals[12] = 128;
    std::array<uint8_t, 22> wildGlobals;
    wildGlobals.fill(255);
    TestPatch wild = otherModesPatch();
    wild.params.fill(255);
    for (int32_t rate : {8000, 11025, 14000, 16000, 22050, 24000, 25000, 32000, 44100, 48000, 88200,
                         96000, 96468}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        {
            EngineHarness h({top.poly(4)}, rate, false);
            h->setGlobals(topGlobals.data());
            expectStable(play(h));
        }
        {
            EngineHarness h({wild.poly(4)}, rate, false);
            h->setGlobals(wildGlobals.data());
            expectStable(play(h));
        }
    }
}

// The default reverb of the song format grew without end below 44100 Hz: a long tail at 22050 Hz.
TEST(ExtremeBytes, DefaultReverbTailDecaysAtLowRates) {
    std::array<uint8_t, 22> globals = openGlobals();
    globals[0] = 48;  // decayTime
    globals[1] = 80;  // brightness
    globals[2] = 16;  // lowCut
    globals[3] = 64;  // inputLevel
    TestPatch patch = simplePatch();
    patch.set(64, 127);  // reverb send
    for (int32_t rate : {8000, 22050, 24000}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        EngineHarness h({patch}, rate, false);
        h->setGlobals(globals.data());
        h.midi({0x90, 60, 100});
        h.render(rate / 2);
        h.midi({0x80, 60, 0});
        const std::vector<float> tail = h.render(rate * 20);
        float late = 0.0f;
        for (size_t i = tail.size() - static_cast<size_t>(rate); i < tail.size(); ++i)
            late = std::max(late, std::fabs(tail[i]));
        EXPECT_LT(late, 1e-3f) << "the tail should have died away after 20 s";
        EXPECT_EQ(h->getNonFiniteFrames(), 0u);
    }
}

TEST(ExtremeBytes, EngineSurvivesAndRecoversAfterReset) {
    for (uint8_t value : {0, 128, 200, 255}) {
        SCOPED_TRACE(static_cast<int>(value));
        std::vector<TestPatch> patches(128, filledPatch(value));
        patches[1] = simplePatch();
        EngineHarness h(patches);
        std::array<uint8_t, 22> globals;
        globals.fill(value);
        h->setGlobals(globals.data());
        for (uint8_t ch = 0; ch < 16; ++ch) {
            h.midi({static_cast<uint8_t>(0x90 | ch), 30, 127, 90, 1, 127, 0});
            h.midi({static_cast<uint8_t>(0xB0 | ch), 4, value, 5, value});
        }
        h.render(44100);
        for (uint8_t ch = 0; ch < 16; ++ch) h.midi({static_cast<uint8_t>(0x80 | ch), 30, 0});
        h.render(4410);
        EXPECT_EQ(h->getNonFiniteFrames(), 0u);

        // A reset brings back a clean engine whatever state the units were driven into.
        h.midi({0xFF});
        h->setGlobals(openGlobals().data());
        h.midi({0xC0, 1, 0x90, 60, 100});
        auto out = h.render(4096);
        float peak = 0.0f;
        for (float s : out) {
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, std::fabs(s));
        }
        EXPECT_GT(peak, 0.01f);
    }
}

// Channel 16's controllers reach the speech voice with any value, also in the middle of a
// phoneme (a slower frame unit there once made the blend run far past its end).
TEST(ExtremeBytes, SpeechControllersKeepTheVoiceFinite) {
    // A long m after ng, whose blend once ran far past its end when the frame unit grew.
    const char* slots[256] = {"NG9M "};
    // Controllers 4 and 5 are the ones the speech voice acts on.
    for (int controller : {4, 5}) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE("controller " + std::to_string(controller) + " value " +
                         std::to_string(value));
            EngineHarness h({simplePatch()});
            h->setSpeechTexts(slots);
            h.midi({0x9F, 57, 100});
            for (int frame = 0; frame < 100 && h.probe().speech().previousPhoneme == PAUSE_PHONEME;
                 ++frame)
                h.render(h->getFrameSamples());
            ASSERT_NE(h.probe().speech().previousPhoneme, PAUSE_PHONEME);
            h.render(h->getFrameSamples() * 4);  // well inside the m
            h.probe().controlChange(SPEECH_CHANNEL, controller, value);
            float peak = 0.0f;
            bool finite = true;
            for (float s : h.render(128 * 100)) {
                finite = finite && std::isfinite(s);
                peak = std::max(peak, std::fabs(s));
            }
            EXPECT_TRUE(finite);
            EXPECT_EQ(h->getNonFiniteFrames(), 0u);
            EXPECT_LT(peak, RUNAWAY_LEVEL);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace kestrune::test
