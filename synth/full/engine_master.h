// The full-speed build's song-wide stages between the reverb and the compressor, fused.
#pragma once

#include "synth/core/build.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The song delay's send, the DC filter and the cuts on mainBus in one pass, to the samples the
// three stages give one after another.
void delayFilterAndCut(SynthEngine& e, int n);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
