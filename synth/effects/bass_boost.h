// Low-shelf biquad (150 Hz corner, slope 1) raising the bass by up to 12 dB, one per side.
#pragma once

#include <cstdint>

#include "synth/rate_constants.h"

namespace kestrune {

struct BassBoost {
    int32_t enabled;           // rounded setting; 0 means off
    float a1, a2, b0, b1, b2;  // already divided by a0
    // Left then right; inputs are stored with the denormal offset added.
    float x1[2], x2[2], y1[2], y2[2];

    void reset();
    // settings points at one float, the boost amount (0..128).
    void set(const float* settings, const RateConstants& rc);
    // In place on interleaved stereo frames.
    void render(float* buffer, int frames);
};

}  // namespace kestrune
