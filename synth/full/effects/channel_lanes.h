// The full-speed build's plain channel strips side by side in SIMD lanes.
#pragma once

#include "synth/core/build.h"
#include "synth/effects/channel.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Runs count plain strips (see Channel::plainStrip) side by side, each on its own interleaved
// stereo bus in place, as their renders would before mixing out.
void renderPlainStrips(Channel* const* channels, float* const* buses, int count, int frames,
                       float dcRate);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
