// The full-speed build's reverb combs, both banks in SIMD lanes.
#pragma once

#include "synth/core/build.h"
#include "synth/effects/reverb.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The combs of both banks for frames samples of input (the scaled send): sums[b][i] receives
// bank b's comb outputs added in order.
void renderReverbCombs(Reverb& r, const float* input, float* const sums[2], int frames);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
