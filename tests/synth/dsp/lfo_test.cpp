/*
 * Checks the Lfo by building one with init and a seed, then set with seven settings in a fixed
 * order, then driving tick and noteOn and reading phase, phaseStep and output. The one-shot case
 * shows that the output of a tick comes from the phase before that tick's step, so setting phase
 * and ticking once samples the waveform at that phase. Cases cover the exponential rate table, the
 * unit waveforms, polarity scaling, one-shot holding, key-sync restarts and the sample-and-hold
 * draws, which follow nextRandom from the seed.
 */
#include "synth/dsp/lfo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "synth/dsp/dsp_math.h"

namespace kestrune {
namespace {

// With 23 fraction bits kept, the largest phase maps to 0.99999988 rather than 1.
constexpr float TOP = 1.0f - 1.0f / 8388608.0f;  // phaseToUnit of the last phase, 1 - 2^-23

// By default the waveform is 0 with amount 1 and polarity 0, so the output is the bare unit
// waveform value, and rate 64 gives 128 ticks per cycle.
struct LfoSettings {
    float waveform = 0, keySync = 0, oneShot = 0, rate = 64, startPhase = 0, polarity = 0,
          amount = 1;
};

// The array order must match what set reads, and the same order is rebuilt by hand wherever a test
// calls set on a running Lfo.
Lfo makeLfo(const LfoSettings& s, uint32_t seed = 12345) {
    Lfo lfo{};
    lfo.init(seed);
    const float settings[7] = {s.waveform,   s.keySync,  s.oneShot, s.rate,
                               s.startPhase, s.polarity, s.amount};
    lfo.set(settings);
    return lfo;
}

// Output of one tick taken at the given phase.
float valueAt(Lfo lfo, uint32_t phase) {
    // The Lfo is taken by value, so the caller's copy keeps its phase and seed.
    lfo.phase = phase;
    lfo.tick();
    return lfo.output;
}

TEST(Lfo, RateTable) {
    // The step doubles every 12.8 rate units, 2^(20 + 5 * rate / 64): rate 0 gives 2^20, which is
    // 4096 ticks per cycle, rate 64 gives 2^25, and rate 128 gives 2^30, a quarter cycle.
    const struct {
        float rate;
        uint32_t step;
    } cases[] = {{0, 1048576u},    {32, 5931642u},     {64, 33554432u},
                 {96, 189812528u}, {127, 1017142720u}, {128, 1073741824u}};
    for (const auto& c : cases) {
        LfoSettings s;
        s.rate = c.rate;
        EXPECT_EQ(makeLfo(s).phaseStep, c.step) << "rate " << c.rate;
    }
}

TEST(Lfo, Waveforms) {
    // Waveform 0 rises from 0 to TOP. Waveform 1 peaks at half a cycle. Waveform 2 jumps from 0 to
    // TOP at half a cycle. Waveform 3 is a sine centred on 0.5. Waveforms 5 to 7 are checked at
    // one phase each, where they give the saw's value.
    const struct {
        float waveform;
        uint32_t phase;
        float expected;
    } cases[] = {
        {0, 0, 0.0f},           {0, 0x40000000u, 0.25f},
        {0, 0xFFFFFFFFu, TOP},  {1, 0, 0.0f},
        {1, 0x40000000u, 0.5f}, {1, 0x7FFFFFFFu, TOP},
        {1, 0x80000000u, TOP},  {1, 0xC0000000u, 0.5f - 1.0f / 8388608.0f},
        {2, 0x7FFFFFFFu, 0.0f}, {2, 0x80000000u, TOP},
        {3, 0, 0.5f},           {3, 0x40000000u, 1.0f},
        {3, 0xC0000000u, 0.0f}, {5, 0x40000000u, 0.25f},
        {6, 0x80000000u, 0.5f}, {7, 0xC0000000u, 0.75f},
    };
    for (const auto& c : cases) {
        LfoSettings s;
        s.waveform = c.waveform;
        EXPECT_NEAR(valueAt(makeLfo(s), c.phase), c.expected, 2e-5f)
            << "waveform " << c.waveform << " phase " << c.phase;
    }
    // The sine rises first.
    LfoSettings sine;
    sine.waveform = 3;
    // 0x08000000 is 1/32 of a cycle, so a value above 0.5 there fixes the sine's direction.
    EXPECT_GT(valueAt(makeLfo(sine), 0x08000000u), 0.5f);
}

TEST(Lfo, Polarities) {
    // A saw at three quarters of its cycle: w = 0.75, amount 64.
    const struct {
        float polarity;
        float expected;
    } cases[] = {{0, 48.0f}, {1, -48.0f}, {2, 16.0f}, {3, 48.0f}, {255, 48.0f}};
    for (const auto& c : cases) {
        LfoSettings s;
        s.polarity = c.polarity;
        s.amount = 64;
        EXPECT_EQ(valueAt(makeLfo(s), 0xC0000000u), c.expected) << "polarity " << c.polarity;
    }
    LfoSettings bipolarSine;
    bipolarSine.waveform = 3;
    bipolarSine.polarity = 2;
    bipolarSine.amount = 64;
    EXPECT_NEAR(valueAt(makeLfo(bipolarSine), 0), 0.0f, 1e-5f);
    // Bipolar spans [-A/2, A/2).
    EXPECT_NEAR(valueAt(makeLfo(bipolarSine), 0x40000000u), 32.0f, 1e-3f);
    EXPECT_NEAR(valueAt(makeLfo(bipolarSine), 0xC0000000u), -32.0f, 1e-3f);
}

TEST(Lfo, AmountZeroGivesZeroEverywhere) {
    // Eight waveforms times four polarities, with 300 ticks at rate 64 spanning more than two
    // cycles, so wraps and sample-and-hold draws also have to give exactly 0.
    for (float waveform = 0; waveform < 8; ++waveform) {
        for (float polarity = 0; polarity < 4; ++polarity) {
            LfoSettings s;
            s.waveform = waveform;
            s.polarity = polarity;
            s.amount = 0;
            Lfo lfo = makeLfo(s);
            for (int i = 0; i < 300; ++i) {
                lfo.tick();
                ASSERT_EQ(lfo.output, 0.0f) << waveform << " " << polarity;
            }
        }
    }
}

TEST(Lfo, SquareAtPositivePolarity) {
    LfoSettings s;
    s.waveform = 2;
    s.rate = 64;  // 128 ticks per cycle
    s.amount = 100;
    Lfo lfo = makeLfo(s);
    for (int i = 0; i < 256; ++i) {
        lfo.tick();
        // Rate 64 steps 2^25 per tick, so phases below half a cycle fill ticks 0 to 63 of each
        // 128. Two cycles also cover the wrap.
        const float expected = (i % 128) < 64 ? 0.0f : 100.0f * TOP;
        ASSERT_EQ(lfo.output, expected) << "tick " << i;
    }
}

TEST(Lfo, OneShotRunsOneCycleThenHolds) {
    LfoSettings s;
    s.oneShot = 1;
    // After 0, 0.25, 0.5 and 0.75, the next step would pass the end. One-shot pins the phase at
    // 0xFFFFFFFF instead of wrapping, so TOP repeats.
    s.rate = 128;  // a quarter cycle per tick
    Lfo lfo = makeLfo(s);
    const float expected[] = {0.0f, 0.25f, 0.5f, 0.75f, TOP, TOP, TOP};
    for (float e : expected) {
        lfo.tick();
        EXPECT_EQ(lfo.output, e);
    }
    EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);

    // Each waveform holds its end value; scale and offset still apply.
    const struct {
        float waveform;
        float end;
    } ends[] = {{1, 0.0f}, {2, TOP}, {3, 0.5f}};
    // The triangle ends back at 0, the square at TOP and the sine at its centre 0.5.
    for (const auto& c : ends) {
        LfoSettings h = s;
        h.waveform = c.waveform;
        Lfo held = makeLfo(h);
        for (int i = 0; i < 10; ++i) held.tick();
        EXPECT_NEAR(held.output, c.end, 2e-5f) << "waveform " << c.waveform;
    }
    LfoSettings louder = s;
    louder.amount = 10;
    louder.polarity = 1;
    const float settings[7] = {louder.waveform,   louder.keySync,  louder.oneShot, louder.rate,
                               louder.startPhase, louder.polarity, louder.amount};
    // The phase stays held, so only the scale changes: TOP becomes -10 * TOP.
    lfo.set(settings);
    lfo.tick();
    EXPECT_EQ(lfo.output, -10.0f * TOP);

    // Without key sync a note-on does not restart it; with key sync it runs again.
    lfo.noteOn();
    lfo.tick();
    EXPECT_EQ(lfo.output, -10.0f * TOP);
    LfoSettings synced = s;
    synced.keySync = 1;
    // With key sync and start phase 0, noteOn moves a held one-shot back to the start, so the saw
    // again reads 0 and then 0.25.
    Lfo again = makeLfo(synced);
    for (int i = 0; i < 8; ++i) again.tick();
    again.noteOn();
    again.tick();
    EXPECT_EQ(again.output, 0.0f);
    again.tick();
    EXPECT_EQ(again.output, 0.25f);
}

TEST(Lfo, KeySyncStartPhase) {
    LfoSettings s;
    s.keySync = 1;
    // Start phase 64 of 128 is half a cycle, 0x80000000, where the saw reads 0.5.
    s.startPhase = 64;
    Lfo lfo = makeLfo(s);
    for (int i = 0; i < 37; ++i) lfo.tick();
    lfo.noteOn();
    EXPECT_EQ(lfo.phase, 0x80000000u);
    lfo.tick();
    EXPECT_EQ(lfo.output, 0.5f);

    s.startPhase = 128;  // a full cycle is the same as none
    Lfo full = makeLfo(s);
    // One tick moves the phase off 0, so the reset to 0 by noteOn is visible.
    full.tick();
    full.noteOn();
    EXPECT_EQ(full.phase, 0u);

    // Free running: a note-on leaves the phase alone.
    s.keySync = 0;
    Lfo free = makeLfo(s);
    for (int i = 0; i < 5; ++i) free.tick();
    const uint32_t phase = free.phase;
    free.noteOn();
    EXPECT_EQ(free.phase, phase);
}

TEST(Lfo, SampleHoldDrawsAfterEachWrap) {
    LfoSettings s;
    // Waveform 4 at rate 128 wraps every 4 ticks. The first cycle holds phaseToUnit(seed) itself,
    // and each wrap advances the held value by one nextRandom.
    s.waveform = 4;
    s.rate = 128;
    const uint32_t seed = 0xDEADBEEFu;
    Lfo lfo = makeLfo(s, seed);
    uint32_t value = seed;
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int i = 0; i < 4; ++i) {
            lfo.tick();
            EXPECT_EQ(lfo.output, phaseToUnit(value)) << cycle << " " << i;
        }
        value = nextRandom(value);
    }

    // Between draws only a new scale or offset changes the output.
    Lfo scaled = makeLfo(s, seed);
    // After one tick the phase is a quarter cycle in, so the next tick draws nothing and shows
    // only the new scale applied to the seed's value.
    scaled.tick();
    LfoSettings neg = s;
    neg.polarity = 1;
    neg.amount = 8;
    const float settings[7] = {neg.waveform,   neg.keySync,  neg.oneShot, neg.rate,
                               neg.startPhase, neg.polarity, neg.amount};
    scaled.set(settings);
    scaled.tick();
    EXPECT_EQ(scaled.output, -8.0f * phaseToUnit(seed));
}

TEST(Lfo, SampleHoldKeySyncDrawsAtNoteOn) {
    LfoSettings s;
    s.waveform = 4;
    // Start phase 32 is a quarter cycle. At 4096 ticks per cycle, the draws here come only from
    // each noteOn, and the drawn value holds across later ticks.
    s.rate = 0;  // far from any wrap
    s.keySync = 1;
    s.startPhase = 32;
    const uint32_t seed = 777u;
    Lfo lfo = makeLfo(s, seed);
    lfo.tick();
    EXPECT_EQ(lfo.output, phaseToUnit(seed));
    lfo.noteOn();
    lfo.tick();
    EXPECT_EQ(lfo.output, phaseToUnit(nextRandom(seed)));
    lfo.tick();
    EXPECT_EQ(lfo.output, phaseToUnit(nextRandom(seed)));
    lfo.noteOn();
    lfo.tick();
    EXPECT_EQ(lfo.output, phaseToUnit(nextRandom(nextRandom(seed))));
}

TEST(Lfo, SeedSetsTheRandomSequence) {
    LfoSettings s;
    s.waveform = 4;
    s.rate = 128;
    Lfo a = makeLfo(s, 1), b = makeLfo(s, 1), c = makeLfo(s, 2);
    bool differs = false;
    // Forty ticks at 4 per cycle are ten draws, so seed 2 has ten chances to part from seed 1.
    for (int i = 0; i < 40; ++i) {
        a.tick();
        b.tick();
        c.tick();
        EXPECT_EQ(a.output, b.output);
        differs = differs || a.output != c.output;
    }
    EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace kestrune
