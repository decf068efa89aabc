// Float-to-int rounding the whole engine shares: nearest with ties to even.
#pragma once

#include <cstdint>

namespace kestrune {

// Float to int32, nearest with ties to even; out of range or NaN gives INT32_MIN.
int32_t roundToInt(float v);

}  // namespace kestrune
