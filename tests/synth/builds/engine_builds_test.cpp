// Links the full-speed and the compact build of the engine into one program and holds them to
// the same samples, bit for bit, over generated patches and routings.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

// Each defined by render_side.cpp, compiled against one build.
namespace kestrune::full {
std::vector<float> renderGeneratedCase(uint32_t seed);
}
namespace kestrune::compact {
std::vector<float> renderGeneratedCase(uint32_t seed);
}

namespace kestrune::test {
namespace {

TEST(EngineBuilds, FullAndCompactRenderTheSameSamples) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<float> full = kestrune::full::renderGeneratedCase(seed);
        const std::vector<float> compact = kestrune::compact::renderGeneratedCase(seed);
        ASSERT_EQ(full.size(), compact.size());
        size_t audible = 0;
        for (size_t i = 0; i < full.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(full[i]), std::bit_cast<uint32_t>(compact[i]))
                << "sample " << i;
            if (full[i] != 0.0f) ++audible;
        }
        // Silence on both sides would prove nothing.
        EXPECT_GT(audible, full.size() / 4);
    }
}

}  // namespace
}  // namespace kestrune::test
