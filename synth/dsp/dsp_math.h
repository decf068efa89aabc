// Numeric helpers shared by every synthesizer unit: rounding, phases, exponentials, approximations.
#pragma once

#include <bit>
#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/round_to_int.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

inline constexpr float DENORMAL_OFFSET = 3.814697265625e-06f;  // 2^-18

// Top 23 bits of the phase as a mantissa: a bit operation, not a conversion.
inline float phaseToUnit(uint32_t u) {
    return std::bit_cast<float>(0x3F800000u | (u >> 9)) - 1.0f;
}

inline uint32_t unitToPhase(float f) {
    return static_cast<uint32_t>(roundToInt(f * 2147483648.0f)) << 1;
}

float Exp2(float x);
inline float ExpCurve10(float x) {
    return Exp2((x - 1.0f) * 10.0f);
}
inline float ExpCurve11(float x) {
    return Exp2((x - 1.0f) * 11.0f);
}
float Power(float base, float exponent);

// Settings are tuned at 44100 Hz; this moves the coefficient c of a one-pole y += c (x - y),
// whose pole is 1 - c, to another rate (rateRatio is 44100 / rate), so that the pole does in a
// second what it does at 44100 Hz. It returns c unchanged when rateRatio is exactly 1, so
// renders at 44100 Hz keep every bit, and for c outside 0 to 1, which has no such pole. A
// decay factor p from 0.5 to 1 moves as 1 - coefficientAtRate(1 - p), exactly p at 44100 Hz.
float coefficientAtRate(float c, float rateRatio);

float SineApprox(float x);
float AtanApprox(float x);

inline uint32_t nextRandom(uint32_t s) {
    return s * 196314165u + 907633515u;
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
