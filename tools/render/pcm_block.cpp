// Whole blocks of float samples to 16-bit PCM and their count of clamped samples, four at a time.
#include "tools/render/pcm_block.h"

#include <emmintrin.h>

#include <cmath>

#include "audio/pcm_convert.h"

namespace kestrune {

void convertBlockToPcm16(const float* in, int16_t* out, size_t count) {
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 high = _mm_set1_ps(PCM_CLAMP);
    const __m128 low = _mm_set1_ps(-PCM_CLAMP);
    const auto four = [&](const float* at) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(at), scale);
        // max takes its second operand for a NaN, so a NaN leaves the clamp as low and the
        // ordered mask then makes it 0. The clamp bounds are integers, so clamping before the
        // rounding conversion gives what rounding and then clamping gives.
        const __m128 clamped = _mm_min_ps(_mm_max_ps(v, low), high);
        return _mm_cvtps_epi32(_mm_and_ps(clamped, _mm_cmpord_ps(v, v)));
    };
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_packs_epi32(four(in + i), four(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    for (; i < count; ++i) out[i] = toPcm16(in[i]);
}

uint64_t countClampedSamples(const float* samples, size_t count) {
    // Scaling by a power of two is exact (or overflows to infinity, which clamps too), and the
    // values from PCM_CLAMP - 0.5 up round to PCM_CLAMP (the tie is even), so one comparison of
    // the magnitude decides; a NaN compares false, as toPcm16 makes it 0.
    constexpr float FROM = PCM_CLAMP - 0.5f;
    uint64_t clamped = 0;
    for (size_t i = 0; i < count; ++i) clamped += std::fabs(samples[i]) * 32768.0f >= FROM ? 1 : 0;
    return clamped;
}

}  // namespace kestrune
