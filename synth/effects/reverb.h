// Song-wide stereo reverb: four damped combs and two all-passes per side, then a low-cut.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Comb 1..4, all-pass 1..2 of the left bank, then the same of the right bank.
inline constexpr int32_t REVERB_LINE_LENGTHS[12] = {1309, 1635, 1811, 1926, 220, 74,
                                                    1327, 1631, 1833, 1901, 205, 77};
inline constexpr float REVERB_BASE_GAINS[6] = {0.9663845896720886f, 0.9581863880157471f,
                                               0.9537839293479919f, 0.9509331583976746f,
                                               0.9942600727081299f, 0.9980447292327881f};

// The lengths above are for 44100 Hz; the lines stretch with the rate so that the echoes keep
// their times, and the record holds them at the highest rate the engine runs at.
inline constexpr int32_t REVERB_MAX_RATE = 96468;
constexpr int32_t reverbLineCapacity(int line) {
    return REVERB_LINE_LENGTHS[line] * REVERB_MAX_RATE / 44100 + 1;
}
constexpr int32_t reverbLineOffset(int line) {
    int32_t offset = 0;
    for (int i = 0; i < line; ++i) offset += reverbLineCapacity(i);
    return offset;
}
inline constexpr int32_t REVERB_LINES_TOTAL = reverbLineOffset(12);

struct Reverb {
    float combGain[4];
    float allpassGain[2];
    float inputScale;
    float combDamp;
    float outCutCoef;
    int32_t lengths[12];  // REVERB_LINE_LENGTHS at the engine's rate
    // State: everything from here on is cleared by clearState.
    int32_t positions[12];
    float combState[8];  // left combs 1..4, right combs 1..4
    float outCutState[2];
    float lines[REVERB_LINES_TOTAL];  // the twelve delay lines back to back

    void init(int32_t sampleRate);
    void clearState();
    // Each setting runs 0..128.
    void set(float decayTime, float brightness, float lowCut, float inputLevel,
             const RateConstants& rc);
    // Reads frames mono floats of send, adds frames interleaved stereo frames to mainBus.
    void render(const float* send, float* mainBus, int frames);
};

// The combs of both banks for frames samples of input (the scaled send): sums[b][i] receives
// bank b's comb outputs added in order. The full-speed build's render runs them this way.
void renderReverbCombs(Reverb& r, const float* input, float* const sums[2], int frames);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
