// Low-frequency oscillator stepped once per frame: saw, triangle, square, sine, sample-and-hold.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

struct Lfo {
    float output;      // modulation value in parameter units, refreshed by tick
    int32_t waveform;  // tick uses the low 3 bits
    int32_t keySync;
    int32_t oneShot;
    uint32_t phaseStep;  // per frame
    uint32_t phase;
    uint32_t startPhase;
    float scale;   // amount, negated for negative polarity
    float offset;  // -amount/2 for bipolar, else 0
    uint32_t randomValue;
    uint32_t lastPhase;  // phase seen at the previous sample-and-hold tick
    SettingsMemo<7> memo;

    // seed: any run-time-varying value, or a fixed one for repeatable renders.
    void init(uint32_t seed);
    // settings: waveform, keySync, oneShot, rate, startPhase, polarity, amount.
    void set(const float* settings);
    void noteOn();
    void tick();
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
