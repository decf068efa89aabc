// The song-wide delay, DC filter and cuts in one pass give what the stages give one by one.
#include "synth/full/engine_master.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/synth_engine_probe.h"
#include "synth/engine_harness.h"

namespace kestrune {
namespace {

// The low and high cuts one side at a time, as the compact build runs them.
void cutOneSideAtATime(SynthEngineProbe e, int n) {
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < n; ++i) {
            // The low cut subtracts a one-pole tracker of the input. For example, with a
            // coefficient of 0.1, a state of 0 and an input of 1, h is 1 and the state moves to
            // 0.1.
            const float h = e.mainBus()[2 * i + side] - e.lowCutState()[side];
            e.lowCutState()[side] = e.lowCutState()[side] + e.lowCutCoef() * h;
            // A coefficient of exactly 1 would make the one-pole copy h anyway. This branch skips
            // the filter, so the high-cut state is left untouched while the cut is open.
            if (e.highCutCoef() == 1.0f) {
                e.mainBus()[2 * i + side] = h;
            } else {
                // One-pole low-pass: the state moves the fraction highCutCoef of the way toward h.
                // With a coefficient of 0.25, a state of 0 and h of 1, the state becomes 0.25.
                e.highCutState()[side] =
                    e.highCutState()[side] + e.highCutCoef() * (h - e.highCutState()[side]);
                e.mainBus()[2 * i + side] = e.highCutState()[side];
            }
        }
    }
}

TEST(EngineMaster, OnePassMatchesTheStagesInTurn) {
    struct Case {
        uint8_t delayWet, lowCut, highCut;
    };
    // Delay working or frozen (64 is exactly zero wet), high cut open (127) or working.
    for (Case c : {Case{90, 10, 127}, Case{90, 20, 60}, Case{64, 10, 127}, Case{64, 0, 90}}) {
        SCOPED_TRACE(testing::Message() << int(c.delayWet) << " " << int(c.highCut));
        // Both engines start from the same patch and settings, so any difference in their buses
        // can only come from the fused pass versus the separate stages.
        test::EngineHarness fused({test::TestPatch{}});
        test::EngineHarness staged({test::TestPatch{}});
        for (test::EngineHarness* h : {&fused, &staged}) {
            h->globals = test::richGlobals();
            using G = GlobalParam;
            using D = ModDelaySetting;
            h->globals[G::DELAY + D::WET] = c.delayWet;
            // Echoes a few frames later, left and right apart.
            h->globals[G::DELAY + D::DELAY_LEFT] = 1;
            h->globals[G::DELAY + D::DELAY_RIGHT] = 2;
            h->globals[G::LOW_CUT] = c.lowCut;
            h->globals[G::HIGH_CUT] = c.highCut;
            (*h)->setGlobals(h->globals.data());
        }
        // mainBus is interleaved stereo, so each frame fills 2 * n samples. The delay send is mono
        // and fills n.
        const int n = fused.probe().rates().frameSamples;
        for (int frame = 0; frame < 40; ++frame) {
            for (test::EngineHarness* h : {&fused, &staged}) {
                for (int i = 0; i < n; ++i) {
                    const float t = static_cast<float>(frame * n + i);
                    // The left side carries a 0.1 offset for the DC filter and low cut to remove.
                    // The send is fed only in the first 4 frames, so later frames check echoes and
                    // the decaying tail.
                    h->probe().mainBus()[2 * i] = 0.3f * std::sin(0.05f * t) + 0.1f;
                    h->probe().mainBus()[2 * i + 1] = 0.2f * std::cos(0.031f * t);
                    h->probe().delaySendBus()[i] = frame < 4 ? 0.5f * std::sin(0.2f * t) : 0.0f;
                }
            }
            MasterPasses::delayFilterAndCut(fused.probe().e, n);
            SynthEngineProbe s = staged.probe();
            // The stages run in this order: delay into the main bus, DC filter in place, then the
            // cuts. The fused pass must give exactly the same result.
            s.songDelay().renderSend(s.delaySendBus(), s.mainBus(), n);
            s.dcFilter().renderStereo(s.mainBus(), s.mainBus(), n, s.rates().dcCoefficient);
            cutOneSideAtATime(s, n);
            // bit_cast compares exact bit patterns, which is stricter than float equality. It
            // separates +0 from -0, and any NaN fails.
            for (int i = 0; i < 2 * n; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(fused.probe().mainBus()[i]),
                          std::bit_cast<uint32_t>(s.mainBus()[i]))
                    << "frame " << frame << ", sample " << i / 2;
            }
        }
        // The delay's write position and phase must also advance identically, or later frames
        // would drift apart.
        EXPECT_EQ(fused.probe().songDelay().writeIndex, staged.probe().songDelay().writeIndex);
        EXPECT_EQ(fused.probe().songDelay().phase, staged.probe().songDelay().phase);
    }
}

}  // namespace
}  // namespace kestrune
