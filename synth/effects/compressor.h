// Feed-forward stereo compressor/limiter with lookahead, peak or RMS detection.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline constexpr int COMPRESSOR_LOOKAHEAD_FRAMES = 5700;
inline constexpr int COMPRESSOR_RMS_WINDOW = 8192;
// Highest lookahead setting the ring can hold (length 5689 of 5700 frames).
inline constexpr float COMPRESSOR_MAX_LOOKAHEAD = 129.0f;

struct Compressor {
    int32_t mode;  // bit 0 RMS, bit 1 per side, bit 2 bypass
    int32_t lastMode;
    float thresholdRecip;
    float ratioAmount;
    float makeupGain;
    float attackCoef;
    float releaseCoef;
    float peakDecay;          // per sample, so that the peak envelope falls as fast at every rate
    int32_t lookaheadLength;  // the ring uses positions 0..lookaheadLength
    int32_t lookaheadIndex;
    float gainLeft;
    float gainRight;
    float peakLeft;
    float peakRight;
    int32_t rmsIndex;
    float rmsSumLeft;
    float rmsSumRight;
    SettingsMemo<9> memo;
    float lookaheadRing[COMPRESSOR_LOOKAHEAD_FRAMES * 2];  // interleaved, input x thresholdRecip
    float rmsRing[COMPRESSOR_RMS_WINDOW * 2];

    // Clears the record and selects mode 2, so the first set decides whether to reset.
    void init();
    // init on a record that is already all zero (the engine's, just cleared): only the mode.
    void initCleared() { mode = 2; }
    // settings: detector, stereo, autoGain, lookahead, threshold, ratio, attackTime,
    // releaseTime, outputGain.
    void set(const float* settings, const RateConstants& rc);
    // Interleaved stereo buffer in place. levels is scratch for 2 x frames floats (the engine
    // lends its voice buses); its contents are overwritten.
    void render(float* buffer, int frames, float* levels);
    // render's gain stage through the lookahead ring, from the detector's levels; each build of
    // the engine has its own (synth/full, synth/compact).
    void applyGain(float* buffer, const float* levels, int frames);
    bool bypassed() const { return (mode & 4) != 0; }
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
