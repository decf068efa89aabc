// Low-shelf biquad (150 Hz corner, slope 1) raising the bass by up to 12 dB, one per side.
#include "synth/effects/bass_boost.h"

#include <cmath>

#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Clears the filter memory only; the coefficients stay for when the boost comes back on.
void BassBoost::reset() {
    for (int side = 0; side < 2; ++side) x1[side] = x2[side] = y1[side] = y2[side] = 0.0f;
}

void BassBoost::set(float amount, const RateConstants& rc) {
    const float key[3] = {amount, rc.sin150, rc.cos150};
    if (memo.unchanged(key)) return;
    enabled = roundToInt(amount);
    // Off keeps the old coefficients and the filter state for when it comes back on.
    if (enabled == 0) return;

    const float A = Exp2(amount * 0.0078125f);
    const float cs = rc.cos150;
    const float beta = std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f)) * rc.sin150;
    const float r = 1.0f / ((A + 1.0f) + (A - 1.0f) * cs + beta);
    b1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs) * A * r;
    a1 = -2.0f * ((A + 1.0f) * cs + (A - 1.0f)) * r;
    a2 = ((A - 1.0f) * cs + (A + 1.0f) - beta) * r;
    b0 = ((A + 1.0f) - (A - 1.0f) * cs + beta) * A * r;
    b2 = ((A + 1.0f) - (A - 1.0f) * cs - beta) * A * r;
}

void BassBoost::render(float* buffer, int frames) {
    if (enabled == 0) return;
    for (int index = 0; index < 2; ++index) {
        Side s = side(index);
        for (int i = 0; i < frames; ++i)
            buffer[2 * i + index] = s.step(buffer[2 * i + index], *this);
        keep(index, s);
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
