// Five-state envelope generator stepped once per frame.
#include "synth/dsp/envelope.h"

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Envelope::reset() {
    state = EnvState::Off;
}

void Envelope::set(const float* s) {
    if (memo.unchanged(s)) return;
    using S = EnvelopeSetting;
    // attackStep is 2^(7 - attack * 3/32): attack 0 gives 128, reaching ENV_MAX in one tick;
    // attack 128 gives 1/32, so 4096 ticks.
    attackStep = Exp2(s[S::ATTACK] * -0.09375f + 7.0f);
    // The decay factor is 1 - 2^(-11 * decay / 128): decay 0 gives 0, and decay 128 gives 1 -
    // 2^-11, the slowest fall.
    decayFactor = 1.0f - ExpCurve11(1.0f - s[S::DECAY] * (1.0f / 128.0f));
    sustainLevel = s[S::SUSTAIN];
    // Slope 64 gives factor 1, holding the level; above 64 it grows, below it fades.
    sustainFactor = Exp2((s[S::SUSTAIN_SLOPE] - 64.0f) * 0.0019375f);
    releaseFactor = 1.0f - ExpCurve11(1.0f - s[S::RELEASE] * (1.0f / 128.0f));
    gainFactor = s[S::GAIN] * (1.0f / 128.0f);
}

void Envelope::tick(int32_t gate) {
    // A gate change continues into the next state's step within the same tick.
    const bool held = gate != 0;
    // Attack restarts from the current level, not from zero, both from Off and on a re-press
    // during Release.
    if (state == EnvState::Off) {
        if (!held) {
            level = 0.0f;
        } else {
            state = EnvState::Attack;
        }
    } else if (state == EnvState::Release && held) {
        state = EnvState::Attack;
    } else if (state != EnvState::Release && !held) {
        state = EnvState::Release;
    }

    switch (state) {
        case EnvState::Off:
            break;
        case EnvState::Attack:
            level += attackStep;
            if (level >= ENV_MAX) {
                level = ENV_MAX;
                state = EnvState::Decay;
            }
            break;
        case EnvState::Decay:
            level *= decayFactor;
            // With sustainLevel 0 the level never reaches it and instead falls below ENV_FLOOR,
            // ending in Off.
            if (level <= sustainLevel) {
                level = sustainLevel;
                state = EnvState::Sustain;
            } else if (level <= ENV_FLOOR) {
                level = 0.0f;
                state = EnvState::Off;
            }
            break;
        case EnvState::Sustain:
            level *= sustainFactor;
            if (level <= ENV_FLOOR) {
                level = 0.0f;
                state = EnvState::Off;
            } else if (level >= ENV_MAX) {
                level = ENV_MAX;
            }
            break;
        case EnvState::Release:
            level *= releaseFactor;
            if (level <= ENV_FLOOR) {
                level = 0.0f;
                state = EnvState::Off;
            }
            break;
    }
    // The output is refreshed after every branch, including Off, where it is 0 once the gate is
    // low.
    output = level * gainFactor;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
