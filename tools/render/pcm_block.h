// Whole blocks of float samples to 16-bit PCM and their count of clamped samples, four at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// The same values as toPcm16 on each sample (scale 32768): round to nearest with ties to even in
// the current rounding mode, clamp to +-PCM_CLAMP, NaN to 0.
void convertBlockToPcm16(const float* in, int16_t* out, size_t count);

// How many of the samples toPcm16 turns into +-PCM_CLAMP, without converting them.
uint64_t countClampedSamples(const float* samples, size_t count);

}  // namespace kestrune
