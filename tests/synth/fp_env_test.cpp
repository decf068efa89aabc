// The engine's entry points select their own floating-point settings and restore the caller's.
#include "kestrune/fp_env.h"

#include <gtest/gtest.h>

#include "engine_harness.h"

#if KESTRUNE_FP_MXCSR
#include <xmmintrin.h>
#endif

namespace kestrune::test {
namespace {

#if KESTRUNE_FP_MXCSR
using Control = uint32_t;
// Round toward zero, flush-to-zero and denormals-are-zero on, divide-by-zero unmasked and the
// invalid flag already raised: every part differs from what the engine selects.
constexpr Control UNUSUAL = ((0x1F80u & ~0x0200u) | 0x6000u | 0x8000u | 0x0040u | 0x0001u);
Control readControl() {
    return _mm_getcsr();
}
void writeControl(Control c) {
    _mm_setcsr(c);
}
#else
using Control = int;
constexpr Control UNUSUAL = FE_TOWARDZERO;
Control readControl() {
    return std::fegetround();
}
void writeControl(Control c) {
    std::fesetround(c);
}
#endif

TEST(FpEnv, EngineRestoresCallerSettingsAndIgnoresThem) {
    EngineHarness reference({richPatch().poly(8)});
    reference.midi({0x90, 60, 100, 64, 90, 0x91, 67, 80});
    const auto expected = reference.render(700);

    EngineHarness h({richPatch().poly(8)});
    const Control original = readControl();
    writeControl(UNUSUAL);
    h.midi({0x90, 60, 100, 64, 90, 0x91, 67, 80});
    const Control afterMidi = readControl();
    writeControl(UNUSUAL);
    std::vector<float> got(1400, 0.0f);
    h->render(got.data(), 700, nullptr, 0);
    const Control afterRender = readControl();
    writeControl(original);

    EXPECT_EQ(afterMidi, UNUSUAL);
    EXPECT_EQ(afterRender, UNUSUAL);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(allZero(got));
}

TEST(FpEnv, ScopeSelectsNearestAndRestores) {
    const Control original = readControl();
    writeControl(UNUSUAL);
    Control inside;
    {
        ScopedFpEnv env;
        inside = readControl();
    }
    const Control after = readControl();
    writeControl(original);
    EXPECT_EQ(after, UNUSUAL);
#if KESTRUNE_FP_MXCSR
    EXPECT_EQ(inside, 0x1F80u);
#else
    EXPECT_EQ(inside, FE_TONEAREST);
#endif
}

}  // namespace
}  // namespace kestrune::test
