// The full-speed build's song-wide stages between the reverb and the compressor, fused.
#pragma once

#include "synth/core/build.h"
#include "synth/synth_engine.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The engine's friend for its song-wide passes in this build.
struct MasterPasses {
    // The song delay's send, the DC filter and the cuts on mainBus in one pass, to the samples
    // the three stages give one after another.
    static void delayFilterAndCut(SynthEngine& e, int n);

  private:
    template <bool DELAY, bool HIGH_OFF>
    static void fusedPass(SynthEngine& e, int n);
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
