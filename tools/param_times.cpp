// Times and rates of the time-like parameters at 44.1 kHz, from the units' own arithmetic.
#include "tools/param_times.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/effects/reverb.h"

namespace kestrune {

namespace {

// The gain smoothing multiplies the distance to its target by 1 - c a sample.
double timeConstantSeconds(float c) {
    if (c >= 1.0f) return SAMPLE_SECONDS;
    return -1.0 / std::log1p(-static_cast<double>(c)) * SAMPLE_SECONDS;
}

}  // namespace

// The engine steps the level up by 2^(7 - 0.09375 value) per frame until it reaches 128.
double envelopeAttackSeconds(int value) {
    const float step = std::exp2(static_cast<float>(value) * -0.09375f + 7.0f);
    return std::ceil(128.0f / step) * FRAME_SECONDS;
}

// Decay and release multiply the level by 1 - 2^(-11 value/128) per frame; a fall to 1/1000.
double envelopeFallSeconds(int value) {
    const float factor = 1.0f - std::exp2(static_cast<float>(value) * (-11.0f / 128.0f));
    if (factor <= 0.0f) return FRAME_SECONDS;
    return std::ceil(std::log(0.001) / std::log(static_cast<double>(factor))) * FRAME_SECONDS;
}

// The phase moves round(2^(10 (value/128 - 1)) x 2^30) of a 2^32 cycle per frame.
double lfoCycleHertz(int value) {
    const float rate = std::exp2((static_cast<float>(value) * 0.0078125f - 1.0f) * 10.0f);
    const double step = std::nearbyint(static_cast<double>(rate * 2147483648.0f * 0.5f));
    return step / 4294967296.0 / FRAME_SECONDS;
}

// c = 2^(-12 value/128) while the gain falls.
double compressorAttackSeconds(int value) {
    return timeConstantSeconds(std::exp2(static_cast<float>(value) / 128.0f * -12.0f));
}

// c = 2^(-16 value/128) while it rises.
double compressorReleaseSeconds(int value) {
    return timeConstantSeconds(std::exp2(static_cast<float>(value) / 128.0f * -16.0f));
}

// Each comb's feedback is its base gain raised to (64 / (value + 1))^2, shared by both banks; a
// comb of length L and feedback g falls 20 log10(g) dB every L samples.
double reverbFallSeconds(int value) {
    const float ratio = 64.0f / (static_cast<float>(value) + 1.0f);
    const float exponent = ratio * ratio;
    double slowest = 0.0;
    for (int bank = 0; bank < 2; ++bank) {
        for (int j = 0; j < 4; ++j) {
            const float g = std::exp2(exponent * std::log2(REVERB_BASE_GAINS[j]));
            if (!(g > 0.0f)) continue;
            const double perSample =
                std::log10(static_cast<double>(g)) / REVERB_LINE_LENGTHS[6 * bank + j];
            slowest = std::max(slowest, -3.0 / perSample * SAMPLE_SECONDS);
        }
    }
    return slowest;
}

// f = 2^(10 (value/128 - 1)), at most 1.
double filterCutoffHertz(int value) {
    const float f =
        std::min(std::exp2((static_cast<float>(value) * 0.0078125f - 1.0f) * 10.0f), 1.0f);
    return 2.0 * 44100.0 / std::numbers::pi * std::asin(static_cast<double>(f) * 0.5);
}

// The phase moves round(2^(10 (value/128 - 1)) x 1973915.5) of a 2^32 cycle per sample.
double delayLfoHertz(int value) {
    const float curve = std::exp2((static_cast<float>(value) * 0.0078125f - 1.0f) * 10.0f);
    const double step = std::nearbyint(static_cast<double>(curve * 1973915.5f));
    return step / 4294967296.0 / SAMPLE_SECONDS;
}

namespace {
int ringLength(bool songWide) {
    return songWide ? 32768 : 2048;
}
}  // namespace

// (ring length - 1024) / 128.
int delayStepSamples(bool songWide) {
    return (ringLength(songWide) - 1024) / 128;
}

int delaySamples(bool songWide, int value) {
    return value == 0 ? ringLength(songWide) : value * delayStepSamples(songWide);
}

}  // namespace kestrune
