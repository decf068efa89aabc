// Resonant filter: bypass, five state-variable outputs and a four-pole ladder, 2x oversampled.
#include "synth/dsp/filter.h"

#include <algorithm>

#include "synth/core/param_layout.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Filter::reset() {
    low = 0.0f;
    band = 0.0f;
    ladderIn = 0.0f;
    ladder1 = 0.0f;
    ladder2 = 0.0f;
    ladder3 = 0.0f;
    ladder4 = 0.0f;
    stride = 1;
}

void Filter::set(const float* settings, const RateConstants& rc) {
    using S = FilterSetting;
    const float key[S::COUNT + 1] = {settings[S::MODE], settings[S::CUTOFF], settings[S::RESONANCE],
                                     rc.rateRatio};
    if (memo.unchanged(key)) return;
    mode = roundToInt(settings[S::MODE]);
    const float cutoff = settings[S::CUTOFF];
    // Above 128 the damping turns negative and the ladder's feedback runs away.
    const float resonance = std::min(settings[S::RESONANCE], 128.0f);
    // 1 is the top cutoff at 44100 Hz; higher settings or lower rates would make both forms
    // unstable.
    const float f = std::min(ExpCurve10(cutoff * 0.0078125f) * rc.rateRatio, 1.0f);
    // The branch follows the whole low byte, so each family keeps the other's coefficients.
    if (static_cast<int8_t>(mode & 0xFF) < FILTER_LADDER_LOW_PASS) {
        damp = 1.0f - resonance * 0.0078125f;
        freq = f;
        return;
    }
    const float w = f * 0.5f * 0.5f;
    const float u = 1.0f - w;
    const float k = w + (u * w) * 0.800000011920929f;
    ladderGain = k;
    ladderPole = -(2.0f * k - 1.0f);
    float g =
        ((u * u * 5.599999904632568f + (1.0f - u)) * u * 0.5f + 1.0f) * (resonance * 0.0078125f);
    g = g * 2.0f;
    ladderFeedback = g * 2.0f;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
