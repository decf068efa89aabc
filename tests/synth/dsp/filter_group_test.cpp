// Filters run side by side in one pass give exactly what each gives through its own render and,
// where asked, its DC filter's, states included.
#include "synth/dsp/filter_group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kestrune {
namespace {

Filter makeFilter(int mode, float cutoff, float resonance) {
    RateConstants rates{};
    rates.rateRatio = 1.0f;
    Filter f{};
    f.reset();
    const float settings[3] = {static_cast<float>(mode), cutoff, resonance};
    f.set(settings, rates);
    return f;
}

std::vector<float> signal(int count, double rate) {
    std::vector<float> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = 0.2f + 0.7f * static_cast<float>(std::sin(rate * i) * std::cos(0.013 * i));
    return v;
}

// Every mode in one pass, with and without a DC filter after it, over three blocks.
TEST(FilterGroup, EveryModeSideBySideMatchesItsOwnRender) {
    constexpr int MODES = FILTER_LADDER_HIGH_PASS + 1;
    constexpr int JOBS = 2 * MODES;
    const int n = 131;
    const float r = 0.995f;
    Filter filters[JOBS], refFilters[JOBS];
    DcFilter dcs[JOBS], refDcs[JOBS];
    std::vector<float> buffers[JOBS], refBuffers[JOBS];
    FilterJob jobs[JOBS];
    for (int k = 0; k < JOBS; ++k) {
        filters[k] = refFilters[k] = makeFilter(k % MODES, 60.0f + 5.0f * k, 100.0f);
        dcs[k].reset();
        refDcs[k].reset();
        jobs[k] = {&filters[k], k < MODES ? nullptr : &dcs[k], nullptr, nullptr, 1};
    }
    for (int block = 0; block < 3; ++block) {
        for (int k = 0; k < JOBS; ++k) {
            buffers[k] = refBuffers[k] = signal(n, 0.05 * (k + 1) + block);
            jobs[k].input = jobs[k].output = buffers[k].data();
            refFilters[k].render(refBuffers[k].data(), refBuffers[k].data(), n);
            if (k >= MODES) refDcs[k].renderMono(refBuffers[k].data(), refBuffers[k].data(), n, r);
        }
        renderFilters(jobs, JOBS, n, r);
        for (int k = 0; k < JOBS; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(0, std::memcmp(buffers[k].data(), refBuffers[k].data(), n * sizeof(float)))
                << "block " << block;
        }
    }
    for (int k = 0; k < JOBS; ++k) {
        EXPECT_EQ(0, std::memcmp(&filters[k], &refFilters[k], sizeof(Filter))) << k;
        EXPECT_EQ(0, std::memcmp(&dcs[k], &refDcs[k], sizeof(DcFilter))) << k;
    }
}

// The two sides of an interleaved buffer, written to another buffer, as a stereo unit runs them.
TEST(FilterGroup, StridedSidesOutOfPlace) {
    const int n = 64;
    std::vector<float> input = signal(2 * n, 0.3), output(2 * n), expected(2 * n);
    Filter left = makeFilter(FILTER_LOW_PASS, 50, 90),
           right = makeFilter(FILTER_LADDER_LOW_PASS, 70, 120);
    left.stride = right.stride = 2;
    Filter refLeft = left, refRight = right;
    refLeft.render(input.data(), expected.data(), n);
    refRight.render(input.data() + 1, expected.data() + 1, n);
    const FilterJob jobs[2] = {{&left, nullptr, input.data(), output.data(), 2},
                               {&right, nullptr, input.data() + 1, output.data() + 1, 2}};
    renderFilters(jobs, 2, n, 0.0f);
    EXPECT_EQ(0, std::memcmp(output.data(), expected.data(), output.size() * sizeof(float)));
    EXPECT_EQ(input, signal(2 * n, 0.3));
}

}  // namespace
}  // namespace kestrune
