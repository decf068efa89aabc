// Five-state envelope generator stepped once per frame.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

enum class EnvState : int32_t { Off = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

inline constexpr float ENV_MAX = 128.0f;
inline constexpr float ENV_FLOOR = 0.0001220703125f;  // 2^-13

struct Envelope {
    float output;  // level times gain factor, refreshed at every tick
    EnvState state;
    float level;  // 0..128
    float attackStep;
    float decayFactor;
    float sustainLevel;
    float sustainFactor;
    float releaseFactor;
    float gainFactor;
    SettingsMemo<6> memo;

    // State Off; level and output keep their values.
    void reset();
    // settings: attack, decay, sustain, sustainSlope, release, gain.
    void set(const float* settings);
    // gate nonzero while the key is held.
    void tick(int32_t gate);
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
