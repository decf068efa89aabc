// The song-wide cuts on one side: a one-pole low cut, then, unless off, a one-pole high cut.
#pragma once

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The caller holds the states between frames (the engine record keeps them per side).
struct LowHighCut {
    float lowCoef, highCoef, low, high;

    template <bool HIGH_OFF>
    float step(float x) {
        const float h = x - low;
        low = low + lowCoef * h;
        if constexpr (HIGH_OFF) return h;
        high = high + highCoef * (h - high);
        return high;
    }
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
