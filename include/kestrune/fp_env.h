// Scoped floating-point environment: round-to-nearest with all exceptions masked, caller's
// restored.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#define KESTRUNE_FP_MXCSR 1
#else
#include <cfenv>
#endif

namespace kestrune {

struct ScopedFpEnv {
#if KESTRUNE_FP_MXCSR
    uint32_t saved;
#else
    std::fenv_t saved;
#endif

    ScopedFpEnv();
    ~ScopedFpEnv();
    ScopedFpEnv(const ScopedFpEnv&) = delete;
    ScopedFpEnv& operator=(const ScopedFpEnv&) = delete;
};

}  // namespace kestrune
