// The full-speed build's overdrive: four samples at a time in SIMD lanes.
#include "synth/dsp/distortion.h"
#include "synth/dsp/lanes_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Distortion::overdrive(const float* input, float* output, int count) const {
    int i = 0;
    // Each lane as the scalar loop below computes it.
    const Lanes gain = outGain, lanesDrive = drive, lanesBias = bias;
    for (; i + LANES <= count; i += LANES) {
        (gain * AtanApprox(Lanes::load(input + i) * lanesDrive + lanesBias)).store(output + i);
    }
    for (; i < count; ++i) output[i] = outGain * AtanApprox(input[i] * drive + bias);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
