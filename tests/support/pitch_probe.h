// Pitch of a near-sine note in rendered samples, for tests that check where bends land.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrune::test {

// Pitch of `left` between from and to seconds at `rate`, from the first and last rising zero
// crossings (placed between samples) and the periods between them; 0 with fewer than two.
inline double pitchHz(const std::vector<float>& left, double from, double to, double rate) {
    const size_t a = size_t(from * rate), b = size_t(to * rate);
    double first = -1.0, last = 0.0;
    int periods = -1;
    for (size_t i = a + 1; i < b && i < left.size(); ++i) {
        if (!(left[i - 1] < 0.0f && left[i] >= 0.0f)) continue;
        last = double(i - 1) + left[i - 1] / (double(left[i - 1]) - left[i]);
        if (first < 0.0) first = last;
        ++periods;
    }
    return periods > 0 ? periods * rate / (last - first) : 0.0;
}

}  // namespace kestrune::test
