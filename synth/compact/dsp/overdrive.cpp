// The compact build's overdrive: one sample at a time.
#include "synth/dsp/distortion.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Distortion::overdrive(const float* input, float* output, int count) const {
    for (int i = 0; i < count; ++i) output[i] = outGain * AtanApprox(input[i] * drive + bias);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
