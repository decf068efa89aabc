// The compact build's voice pass: several voices' mono signals, stage by stage.
#pragma once

#include "synth/core/build.h"
#include "synth/voice.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// What renderMono leaves for each of count voices (at most MAX_FILTER_JOBS), in mono[k], with
// the filters of all of them run side by side stage by stage.
void renderVoicesMono(Voice* const* voices, int count, float* const* mono, int frames,
                      const VoiceBuses& buses, const RateConstants& rates);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
