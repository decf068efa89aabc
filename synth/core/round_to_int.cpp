// Float-to-int rounding the whole engine shares: nearest with ties to even.
#include "synth/core/round_to_int.h"

#include <cmath>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

int32_t roundToInt(float v) {
#if defined(__SSE__) || defined(__x86_64__)
    // cvtss2si rounds by the current mode (nearest inside the engine) and
    // yields 0x80000000 for NaN and out-of-range values, which is the rule.
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    if (!(std::fabs(v) < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    float r = std::nearbyint(v);
    if (!(std::fabs(r) < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
#endif
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
