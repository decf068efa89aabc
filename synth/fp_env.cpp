// Scoped floating-point environment for the engine's entry points.
#include "kestrune/fp_env.h"

#if KESTRUNE_FP_MXCSR
#include <xmmintrin.h>
#endif

namespace kestrune {

#if KESTRUNE_FP_MXCSR
// All six exceptions masked, round-to-nearest, no flush-to-zero or
// denormals-are-zero (results must not depend on the caller's choice), flags clear.
static constexpr uint32_t ENGINE_MXCSR = 0x1F80u;

ScopedFpEnv::ScopedFpEnv() : saved(_mm_getcsr()) {
    _mm_setcsr(ENGINE_MXCSR);
}
ScopedFpEnv::~ScopedFpEnv() {
    _mm_setcsr(saved);
}
#else
ScopedFpEnv::ScopedFpEnv() {
    // feholdexcept saves the environment, clears the flags and masks traps.
    std::feholdexcept(&saved);
    std::fesetround(FE_TONEAREST);
}
ScopedFpEnv::~ScopedFpEnv() {
    std::fesetenv(&saved);
}
#endif

}  // namespace kestrune
