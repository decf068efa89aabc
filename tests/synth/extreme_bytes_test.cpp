// Patches with every byte at the extremes must not break the engine: the engine checks no
// arguments, so whatever a song file carries reaches every unit as it stands.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/engine_harness.h"

namespace kestrune::test {
namespace {

TestPatch filledPatch(uint8_t value) {
    TestPatch p;
    p.params.fill(value);
    p.poly(value);
    // Entries from every kind of source onto voice and channel bytes and past them.
    for (uint8_t source : {0, 3, 7, 8, 9, 10, 11, 200})
        p.mod(source, value, static_cast<uint8_t>(source * 11 % 96));
    return p;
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

}  // namespace
}  // namespace kestrune::test
