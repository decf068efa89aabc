/*
 * Steps an envelope one frame per tick through Off, Attack, Decay, Sustain and Release, with
 * tick(1) holding the gate and tick(0) releasing it. The expectations show attack adding a fixed
 * step to the level, decay and release multiplying it by a factor, and sustain multiplying it by a
 * slope factor. Output is level times gain/128. Each case sets state and level by hand to start
 * where it needs.
 */
#include "synth/dsp/envelope.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Sets before reset, then zeroes the level, since reset leaves level and output as they were.
Envelope makeEnv(float attack, float decay, float sustain, float slope, float release,
                 float gain = 128.0f) {
    Envelope e{};
    const float s[6] = {attack, decay, sustain, slope, release, gain};
    e.set(s);
    e.reset();
    e.level = 0.0f;
    return e;
}

// Frame counts hold for any frame length; the factors are per frame.
TEST(Envelope, StepAndFactorTable) {
    struct Row {
        float setting, attackStep;
        int attackFrames;
        float factor;
        int fallFrames;
    };
    // The steps fit 128 * 2^(-3 * setting / 32), and attack frames are 128 over the step rounded
    // up: 128 / 0.0333481 is 3838.3, so 3839.
    const Row rows[] = {
        {0, 128.0f, 1, 0.0f, 1},
        {32, 16.0f, 8, 0.8513491f, 87},
        {64, 2.0f, 64, 0.9779029f, 621},
        {96, 0.25f, 512, 0.9967152f, 4214},
        {127, 0.0333481f, 3839, 0.9994817f, 26742},
    };
    for (const Row& r : rows) {
        Envelope e = makeEnv(r.setting, r.setting, 0.0f, 64.0f, r.setting);
        // The table's figures carry seven significant digits.
        EXPECT_NEAR(e.attackStep, r.attackStep, r.attackStep * 2e-6) << r.setting;
        EXPECT_NEAR(e.decayFactor, r.factor, 1e-7) << r.setting;
        EXPECT_EQ(e.releaseFactor, e.decayFactor) << r.setting;

        int frames = 0;
        // From Off, the first gate-on tick enters Attack and already steps the level.
        while (e.state != EnvState::Decay) {
            e.tick(1);
            ++frames;
        }
        EXPECT_EQ(frames, r.attackFrames) << r.setting;
        EXPECT_EQ(e.level, ENV_MAX);
        // Sustain 0: the decay runs down to the floor and ends the envelope while held (with
        // decay 0 the level drops to the sustain level 0 and the Sustain step ends it).
        frames = 0;
        while (e.level > ENV_FLOOR) {
            e.tick(1);
            ++frames;
            ASSERT_LT(frames, 100000);
        }
        EXPECT_EQ(frames, r.fallFrames) << r.setting;
        EXPECT_EQ(e.level, 0.0f);
        // Reaching the floor may end the envelope in the same tick; otherwise one more tick turns
        // it Off.
        if (e.state != EnvState::Off) e.tick(1);
        EXPECT_EQ(e.state, EnvState::Off) << r.setting;
    }
}

TEST(Envelope, SustainSlopeFactor) {
    const float slopes[3] = {0.0f, 64.0f, 127.0f};
    // Slope 64 is neutral; lower settings shrink the held level each frame, higher ones grow it.
    const float factors[3] = {0.9176399f, 1.0f, 1.0882896f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(makeEnv(0, 0, 0, slopes[i], 0).sustainFactor, factors[i]);
    }
}

TEST(Envelope, AttackZeroReachesTopInOneTickThenDecayZeroHoldsSustain) {
    // Gain 64 halves the output. Attack 0 steps 128 at once, and decay 0 drops straight to the
    // sustain level 80.
    Envelope e = makeEnv(0.0f, 0.0f, 80.0f, 64.0f, 64.0f, 64.0f);
    e.state = EnvState::Attack;
    e.tick(1);
    EXPECT_EQ(e.state, EnvState::Decay);
    EXPECT_EQ(e.level, 128.0f);
    EXPECT_EQ(e.output, 64.0f);
    e.tick(1);
    EXPECT_EQ(e.state, EnvState::Sustain);
    EXPECT_EQ(e.level, 80.0f);
    for (int i = 0; i < 100; ++i) e.tick(1);
    EXPECT_EQ(e.level, 80.0f);  // slope 64 holds exactly
    EXPECT_EQ(e.output, 40.0f);
}

TEST(Envelope, SustainSlopeRisesToTopOrSinksToOff) {
    Envelope up = makeEnv(0.0f, 0.0f, 100.0f, 127.0f, 64.0f);
    Envelope down = makeEnv(0.0f, 0.0f, 100.0f, 0.0f, 64.0f);
    for (Envelope* e : {&up, &down}) {
        e->state = EnvState::Attack;
        e->tick(1);
        e->tick(1);
        ASSERT_EQ(e->state, EnvState::Sustain);
    }
    // The rising sustain is capped at ENV_MAX and stays in Sustain; the sinking one ends Off after
    // more than 50 frames.
    for (int i = 0; i < 200; ++i) up.tick(1);
    EXPECT_EQ(up.level, ENV_MAX);
    EXPECT_EQ(up.state, EnvState::Sustain);
    int frames = 0;
    while (down.state != EnvState::Off && frames < 1000) {
        down.tick(1);
        ++frames;
    }
    EXPECT_EQ(down.state, EnvState::Off);
    EXPECT_GT(frames, 50);
}

TEST(Envelope, ReleaseZeroEndsInOneTick) {
    Envelope e = makeEnv(0.0f, 0.0f, 100.0f, 64.0f, 0.0f);
    e.state = EnvState::Sustain;
    e.level = 100.0f;
    e.tick(0);
    EXPECT_EQ(e.state, EnvState::Off);
    EXPECT_EQ(e.level, 0.0f);
    EXPECT_EQ(e.output, 0.0f);
}

TEST(Envelope, GateOffDuringAttackReleasesInTheSameTick) {
    Envelope e = makeEnv(64.0f, 64.0f, 100.0f, 64.0f, 64.0f);
    e.state = EnvState::Attack;
    for (int i = 0; i < 10; ++i) e.tick(1);
    // Attack 64 steps 2 per tick: ten ticks give 20.
    EXPECT_EQ(e.level, 20.0f);
    e.tick(0);
    EXPECT_EQ(e.state, EnvState::Release);
    EXPECT_EQ(e.level, 20.0f * e.releaseFactor);  // no attack step first
    EXPECT_EQ(e.output, e.level);
}

TEST(Envelope, GateOnDuringReleaseResumesAttackFromCurrentLevel) {
    Envelope e = makeEnv(64.0f, 64.0f, 100.0f, 64.0f, 64.0f);
    e.state = EnvState::Release;
    e.level = 50.0f;
    e.tick(1);
    EXPECT_EQ(e.state, EnvState::Attack);
    // The gate-on tick moves to Attack and applies a step of 2 at once: 50 becomes 52.
    EXPECT_EQ(e.level, 52.0f);
}

TEST(Envelope, OffStateGateHandling) {
    Envelope e = makeEnv(32.0f, 64.0f, 100.0f, 64.0f, 64.0f);
    e.level = 3.0f;  // left over from an earlier note; reset keeps it
    // A gate-off tick in Off clears the leftover level; the next gate-on tick steps from 0 by 16
    // (attack 32).
    e.tick(0);
    EXPECT_EQ(e.state, EnvState::Off);
    EXPECT_EQ(e.level, 0.0f);
    e.tick(1);
    EXPECT_EQ(e.state, EnvState::Attack);
    EXPECT_EQ(e.level, 16.0f);
}

TEST(Envelope, GainZeroKeepsOutputZeroWhileLevelRuns) {
    Envelope e = makeEnv(32.0f, 64.0f, 100.0f, 64.0f, 64.0f, 0.0f);
    e.state = EnvState::Attack;
    for (int i = 0; i < 5; ++i) e.tick(1);
    // Attack 32 steps 16: five ticks give 80 while gain 0 holds the output at 0.
    EXPECT_EQ(e.level, 80.0f);
    EXPECT_EQ(e.output, 0.0f);
}

TEST(Envelope, ResetAndSetLeaveLevelAndOutput) {
    Envelope e = makeEnv(0.0f, 0.0f, 100.0f, 64.0f, 64.0f);
    e.state = EnvState::Attack;
    e.tick(1);
    const float s[6] = {10, 20, 30, 40, 50, 60};
    e.set(s);
    e.reset();
    EXPECT_EQ(e.state, EnvState::Off);
    // set and reset after a tick return the state to Off but keep level and output at 128.
    EXPECT_EQ(e.level, 128.0f);
    EXPECT_EQ(e.output, 128.0f);
}

}  // namespace
}  // namespace kestrune
