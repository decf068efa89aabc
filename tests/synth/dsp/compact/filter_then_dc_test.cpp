// The compact build's filter pass with the DC filter folded in gives what the two stages give
// one after the other, state included, in every mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/dsp/filter.h"

namespace kestrune {
namespace {

TEST(FilterThenDc, MatchesTheFilterFollowedByTheDcFilter) {
    RateConstants rates{};
    rates.rateRatio = 1.0f;
    const float r = 0.995f;
    const int n = 300;
    std::vector<float> input(n);
    for (int i = 0; i < n; ++i)
        input[i] = 0.25f + 0.7f * static_cast<float>(std::sin(0.37 * i) * std::cos(0.011 * i));

    for (int mode = FILTER_BYPASS; mode <= FILTER_LADDER_HIGH_PASS; ++mode) {
        SCOPED_TRACE(mode);
        Filter filter{};
        filter.reset();
        const float settings[3] = {static_cast<float>(mode), 70.0f, 110.0f};
        filter.set(settings, rates);
        DcFilter dc{};
        dc.reset();
        // Run twice, so the second block starts from the state the first one left.
        Filter refFilter = filter;
        DcFilter refDc = dc;
        std::vector<float> fused = input, staged = input;
        for (int block = 0; block < 2; ++block) {
            filter.renderThenDc(fused.data(), fused.data(), n, &dc, r);
            refFilter.render(staged.data(), staged.data(), n);
            refDc.renderMono(staged.data(), staged.data(), n, r);
            ASSERT_EQ(0, std::memcmp(fused.data(), staged.data(), n * sizeof(float)));
        }
        EXPECT_EQ(0, std::memcmp(&filter, &refFilter, sizeof filter));
        EXPECT_EQ(0, std::memcmp(&dc, &refDc, sizeof dc));
        // The DC filter did run: its output differs from the filter's alone.
        std::vector<float> alone = input;
        Filter plain{};
        plain.reset();
        plain.set(settings, rates);
        plain.render(alone.data(), alone.data(), n);
        EXPECT_NE(0, std::memcmp(alone.data(), fused.data(), n * sizeof(float)));
    }
}

}  // namespace
}  // namespace kestrune
