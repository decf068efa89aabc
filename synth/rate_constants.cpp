// Sample-rate constants computed once at engine init.
#include "synth/rate_constants.h"

#include <cmath>

#include "synth/dsp/dsp_math.h"

namespace kestrune {

RateConstants makeRateConstants(int32_t sampleRate) {
    const float sr = static_cast<float>(sampleRate);
    RateConstants k{};
    k.pitchBaseStep = 261.6255798339844f * 2147483648.0f / sr;
    k.rateRatio = 44100.0f / sr;
    const float w = 6.2831854820251465f * 150.0f / sr;
    k.sin150 = std::sin(w);
    k.cos150 = std::cos(w);
    k.dcCoefficient = 1.0f - 126.0f / sr;
    // The +0.5 before rounding to nearest-even is intended: 128.5 becomes 128.
    k.frameSamples = roundToInt(sr * 128.0f / 44100.0f + 0.5f);
    k.frameRecip = 1.0f / static_cast<float>(k.frameSamples);
    return k;
}

}  // namespace kestrune
