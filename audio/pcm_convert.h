// Float samples to 16-bit PCM, the conversion the player uses everywhere.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestrune {

inline constexpr float PCM_CLAMP = 32600.0f;

// Scale, round to nearest with ties to even, clamp to +-32600. NaN becomes silence rather than a
// full-scale click.
inline int16_t toPcm16(float sample, float scale = 32768.0f) {
    float v = sample * scale;
    if (std::isnan(v)) return 0;
    if (v < -PCM_CLAMP) return static_cast<int16_t>(-32600);
    if (v > PCM_CLAMP) return static_cast<int16_t>(32600);
    return static_cast<int16_t>(std::lrint(v));
}

inline void convertToPcm16(const float* in, int16_t* out, uint32_t count, float scale) {
    for (uint32_t i = 0; i < count; ++i) out[i] = toPcm16(in[i], scale);
}

}  // namespace kestrune
