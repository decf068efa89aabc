// Low-shelf biquad (150 Hz corner, slope 1) raising the bass by up to 12 dB, one per side.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/dsp_math.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

struct BassBoost {
    int32_t enabled;           // rounded setting; 0 means off
    float a1, a2, b0, b1, b2;  // already divided by a0
    // Left then right; inputs are stored with the denormal offset added.
    float x1[2], x2[2], y1[2], y2[2];
    SettingsMemo<3> memo;  // the amount and the rates set reads

    // One sample through a side whose state the caller holds: x1, x2 the previous inputs (with
    // the denormal offset), y1, y2 the previous outputs. C holds b0, b1, b2, a1 and a2: the unit
    // itself, or copies of them in lanes. T is float, or Wide<N> for several sides side by side.
    template <class T, class C>
    static T step(T sample, T& x1, T& x2, T& y1, T& y2, const C& c) {
        const T x = sample + T(DENORMAL_OFFSET);
        const T y = x * c.b0 + ((x1 * c.b1 - y1 * c.a1) + (x2 * c.b2 - y2 * c.a2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // One side's state in the caller's locals.
    struct Side {
        float x1, x2, y1, y2;
        float step(float sample, const BassBoost& c) {
            return BassBoost::step(sample, x1, x2, y1, y2, c);
        }
    };

    void reset();
    // amount is the boost setting (0..128).
    void set(float amount, const RateConstants& rc);
    // In place on interleaved stereo frames.
    void render(float* buffer, int frames);
    Side side(int index) const { return {x1[index], x2[index], y1[index], y2[index]}; }
    void keep(int index, const Side& s);
};

inline void BassBoost::keep(int index, const Side& s) {
    x1[index] = s.x1;
    x2[index] = s.x2;
    y1[index] = s.y1;
    y2[index] = s.y2;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
