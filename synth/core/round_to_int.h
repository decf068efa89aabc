// Float-to-int rounding the whole engine shares: nearest with ties to even.
#pragma once

#include <cstdint>

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Float to int32, nearest with ties to even; out of range or NaN gives INT32_MIN.
int32_t roundToInt(float v);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
