// The full-speed build's voice passes: voices in SIMD lanes, and the ramp and pan ahead of the mix.
#pragma once

#include "synth/core/build.h"
#include "synth/voice.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The most voices renderVoicesInLanes takes at once.
inline constexpr int MAX_LANE_VOICES = 64;

// Renders count voices (at most MAX_LANE_VOICES, none in parallel routing), leaving in
// outputs[k] (2 * MAX_FRAME_SAMPLES floats) the terms each one's render would add to a channel
// bus, as interleaved stereo; the second half of outputs[k] serves as the voice's mono bus on the
// way. Filters, DC filters, ramps and pans run several voices at a time, each in its own SIMD lane.
void renderVoicesInLanes(Voice* const* voices, int count, float* const* outputs, int frames,
                         const VoiceBuses& buses, const RateConstants& rates);

// The terms Voice::addToChannel would add, written as interleaved stereo instead.
void rampAndPan(Voice& v, const float* mono, int frames, float* stereo);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
