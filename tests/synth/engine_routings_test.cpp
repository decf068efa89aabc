// Pins what the engine renders for voices of every routing, of many filter modes and voice
// distortions, and for a voice that reads an aux bus, so that each build of the engine (the
// player's compact one takes another path through the voices) is held to the same samples.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "support/sample_hash.h"
#include "synth/engine_harness.h"

namespace kestrune::test {
namespace {

// One hash for both platforms: unlike the songs, these voices come out bit for bit the same
// with the Windows C runtime's maths functions as with glibc's.
constexpr uint64_t ROUTINGS_HASH = 0x4896a2c964c766bu;

struct Case {
    uint8_t routing, filter1, filter2, distortion;
};

TEST(EngineRoutings, EveryRoutingKeepsItsSamples) {
    const Case cases[] = {
        {0, 1, 0, 0}, {0, 4, 0, 0}, {0, 5, 0, 0}, {0, 7, 0, 3},  // filter 1 only
        {1, 2, 6, 0}, {1, 3, 7, 1}, {3, 0, 5, 2},                // serial
        {2, 1, 6, 0}, {2, 7, 3, 1}, {2, 0, 5, 2}, {2, 6, 0, 4},  // parallel
    };
    using V = VoiceParam;
    using F = FilterSetting;
    std::vector<TestPatch> patches;
    for (const Case& c : cases) {
        const int k = static_cast<int>(patches.size());
        TestPatch p = simplePatch();
        p.set(V::FILTER1 + F::MODE, c.filter1)
            .set(V::FILTER1 + F::CUTOFF, 50 + 6 * k)
            .set(V::FILTER1 + F::RESONANCE, 90);
        p.set(V::FILTER2 + F::MODE, c.filter2)
            .set(V::FILTER2 + F::CUTOFF, 100 - 4 * k)
            .set(V::FILTER2 + F::RESONANCE, 70);
        p.set(V::FILTER_ROUTING, c.routing).set(V::FILTER_BALANCE, 40 + 5 * k);
        p.set(V::DISTORTION + DistortionSetting::MODE, c.distortion)
            .set(V::DISTORTION + DistortionSetting::PARAM_A, 100);
        // Some of each channel to aux bus A.
        p.set(Patch::CHANNEL_FIRST + ChannelParam::AUX_A_SEND, 40);
        patches.push_back(p.poly(2));
    }
    // The last channel's oscillator reads aux bus A, which the channels before it fill.
    TestPatch aux = simplePatch();
    aux.set(V::OSC1 + OscSetting::MODE, 6)
        .set(V::FILTER1 + F::MODE, 1)
        .set(V::FILTER1 + F::CUTOFF, 80);
    patches.push_back(aux);

    EngineHarness h(patches);
    const int channels = static_cast<int>(patches.size());
    for (int c = 0; c < channels; ++c) {
        const uint8_t status = static_cast<uint8_t>(c);
        h.midi({static_cast<uint8_t>(0xC0 | status), status});
        h.midi({static_cast<uint8_t>(0x90 | status), static_cast<uint8_t>(40 + 3 * c), 100});
        h.midi({static_cast<uint8_t>(0x90 | status), static_cast<uint8_t>(47 + 2 * c), 90});
    }
    test::SampleHash<test::HashStep::Words> hash;
    for (int f = 0; f < 60; ++f) hash.add(h.render(128));
    for (int c = 0; c < channels; ++c)
        h.midi({static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(40 + 3 * c), 0});
    for (int f = 0; f < 30; ++f) hash.add(h.render(100));
    EXPECT_EQ(hash.value, ROUTINGS_HASH);
}

}  // namespace
}  // namespace kestrune::test
