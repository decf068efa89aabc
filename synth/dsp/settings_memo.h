// The inputs a unit last computed its coefficients from, so that a frame whose inputs are
// unchanged can skip the computation (most settings stay put for many frames).
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Zero-filled, it remembers nothing: the first call always computes.
template <int N>
struct SettingsMemo {
    float last[N];
    int32_t valid;

    // True when key (N floats) equals the previous call's key bit for bit; otherwise keeps key
    // for the next call. Bitwise equality makes the skipped computation's result certain.
    bool unchanged(const float* key) {
        if (valid != 0 && std::memcmp(last, key, sizeof last) == 0) return true;
        std::memcpy(last, key, sizeof last);
        valid = 1;
        return false;
    }
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
