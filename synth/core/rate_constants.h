// Sample-rate constants computed once at engine init and read by every unit.
#pragma once

#include <cstdint>

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline constexpr int MAX_FRAME_SAMPLES = 280;

struct RateConstants {
    float pitchBaseStep;  // middle C in 2^31 phase units per sample
    float rateRatio;      // 44100 / sr
    float sin150;
    float cos150;
    float dcCoefficient;   // 1 - 126 / sr
    int32_t frameSamples;  // FRAME_SAMPLES
    float frameRecip;
    // sqrt(sr / 44100): white noise drawn once per sample spreads its power over the band up
    // to sr / 2, so this keeps its level per hertz, and what is heard, that of 44100 Hz.
    float noiseScale;
    float samplesPerMs;  // sr / 1000: times set in milliseconds keep them at every rate
};

RateConstants makeRateConstants(int32_t sampleRate);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
