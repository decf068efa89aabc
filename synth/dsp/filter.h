// Resonant filter: bypass, five state-variable outputs and a four-pole ladder, 2x oversampled.
#pragma once

#include <cstdint>

#include "synth/rate_constants.h"

namespace kestrune {

struct Filter {
    int32_t mode;  // render uses the low 3 bits
    float freq;    // state-variable frequency coefficient
    float damp;    // state-variable damping, 1 - resonance/128
    float ladderPole;
    float ladderGain;
    float ladderFeedback;
    float low;
    float band;
    float ladderIn;  // previous raw input sample
    float ladder1;
    float ladder2;
    float ladder3;
    float ladder4;
    int32_t stride;  // 1 for mono, 2 for one side of an interleaved stereo buffer

    // Clears the states and sets stride 1; mode and coefficients are kept.
    void reset();
    // settings: mode, cutoff (0..128), resonance (0..128).
    void set(const float* settings, const RateConstants& rc);
    // Sample i is read at input[i * stride] and written at output[i * stride]; in place allowed.
    void render(const float* input, float* output, int count);
};

}  // namespace kestrune
