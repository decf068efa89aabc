// True peak of stereo audio: oversampled by a 49-tap windowed-sinc interpolator, summed in double.
#include "tools/render/true_peak.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace kestrune {

TruePeakMeter::TruePeakMeter(int sampleRate)
    : factor_(sampleRate < 96000    ? 4
              : sampleRate < 192000 ? 2
                                    : 1),
      phaseTaps_((TAPS + factor_ - 1) / factor_) {
    // A Hann-windowed sinc cut at the original Nyquist frequency; tap j belongs to phase
    // j % factor and reads the frame j / factor before the newest.
    const double factor = factor_;
    for (int j = 0; j < TAPS; ++j) {
        const double m = static_cast<double>(j) - static_cast<double>(TAPS - 1) / 2.0;
        double c = 1.0;
        if (std::fabs(m) > 0.000001)
            c = std::sin(m * std::numbers::pi / factor) / (m * std::numbers::pi / factor);
        const double w =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / static_cast<double>(TAPS - 1)));
        double* tap = coeff_[j % factor_][j / factor_];
        tap[0] = tap[1] = c * w;
    }
}

template <int FACTOR>
void TruePeakMeter::run(size_t frames) {
    constexpr int PHASE_TAPS = (TAPS + FACTOR - 1) / FACTOR;
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 peak = _mm_setr_ps(peak_[0], peak_[1], 0.0f, 0.0f);
    // One phase's two output samples: its taps summed from the newest frame back, in order.
    // Each phase's tap count is a constant, so that the compiler unrolls the sum whole.
    const auto phase = [&]<int F>(const double(*newest)[2]) {
        constexpr int COUNT = (TAPS - F + FACTOR - 1) / FACTOR;
        __m128d acc = _mm_setzero_pd();
#pragma GCC unroll 32
        for (int t = 0; t < COUNT; ++t)
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_load_pd(newest[-t]), _mm_load_pd(coeff_[F][t])));
        // Their magnitudes as floats; a NaN keeps the old peak.
        peak = _mm_max_ps(_mm_andnot_ps(sign, _mm_cvtpd_ps(acc)), peak);
    };
    for (size_t n = 0; n < frames; ++n) {
        const double(*newest)[2] = frames_ + PHASE_TAPS - 1 + n;
        [&]<int... F>(std::integer_sequence<int, F...>) {
            (phase.template operator()<F>(newest), ...);
        }
        (std::make_integer_sequence<int, FACTOR>{});
    }
    alignas(16) float result[4];
    _mm_store_ps(result, peak);
    peak_[0] = result[0], peak_[1] = result[1];
}

void TruePeakMeter::add(const float* samples, size_t frames) {
    const size_t history = static_cast<size_t>(phaseTaps_) - 1;
    while (frames > 0) {
        const size_t n = std::min(frames, CHUNK);
        for (size_t i = 0; i < n; ++i) {
            const float l = samples[2 * i], r = samples[2 * i + 1];
            frames_[history + i][0] = l, frames_[history + i][1] = r;
            // The sample peak too: the interpolator's own phase 0 only comes close to it.
            if (std::fabs(l) > peak_[0]) peak_[0] = std::fabs(l);
            if (std::fabs(r) > peak_[1]) peak_[1] = std::fabs(r);
        }
        if (factor_ == 4) run<4>(n);
        if (factor_ == 2) run<2>(n);
        std::memmove(frames_, frames_ + n, history * sizeof frames_[0]);
        samples += 2 * n;
        frames -= n;
    }
}

}  // namespace kestrune
