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

    // One side's state in the caller's locals; step runs one sample through it.
    struct Side {
        float x1, x2, y1, y2;
        float step(float sample, const BassBoost& c);
    };

    void reset();
    // settings points at one float, the boost amount (0..128).
    void set(const float* settings, const RateConstants& rc);
    // In place on interleaved stereo frames.
    void render(float* buffer, int frames);
    Side side(int index) const { return {x1[index], x2[index], y1[index], y2[index]}; }
    void keep(int index, const Side& s);
};

inline float BassBoost::Side::step(float sample, const BassBoost& c) {
    const float x = sample + DENORMAL_OFFSET;
    const float y = x * c.b0 + ((x1 * c.b1 - y1 * c.a1) + (x2 * c.b2 - y2 * c.a2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

inline void BassBoost::keep(int index, const Side& s) {
    x1[index] = s.x1;
    x2[index] = s.x2;
    y1[index] = s.y1;
    y2[index] = s.y2;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
