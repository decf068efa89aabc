// Sample-rate constants computed once at engine init.
#include "synth/core/rate_constants.h"

#include <algorithm>
#include <cmath>

#include "synth/core/round_to_int.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

RateConstants makeRateConstants(int32_t sampleRate) {
    const float sr = static_cast<float>(sampleRate);
    RateConstants k{};
    k.pitchBaseStep = 261.6255798339844f * 2147483648.0f / sr;
    k.rateRatio = 44100.0f / sr;
    const float w = 6.2831854820251465f * 150.0f / sr;
    k.sin150 = std::sin(w);
    k.cos150 = std::cos(w);
    // Below 126 Hz the DC filter's pole would leave the unit circle.
    k.dcCoefficient = std::max(1.0f - 126.0f / sr, 0.0f);
    // The +0.5 before rounding to nearest-even is intended: 128.5 becomes 128. The bounds keep
    // the frame inside the buses and the render loop moving for any rate a caller passes.
    k.frameSamples = std::clamp(roundToInt(sr * 128.0f / 44100.0f + 0.5f), int32_t{1},
                                int32_t{MAX_FRAME_SAMPLES});
    k.frameRecip = 1.0f / static_cast<float>(k.frameSamples);
    k.noiseScale = std::sqrt(sr / 44100.0f);
    k.samplesPerMs = sr / 1000.0f;
    return k;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
