// Feed-forward stereo compressor/limiter with lookahead, peak or RMS detection.
#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

constexpr float PEAK_DECAY = 0.9998f;
constexpr float RMS_SCALE = 0.011048543f;  // 1 / sqrt(RMS_WINDOW)
constexpr int RMS_MASK = COMPRESSOR_RMS_WINDOW - 1;

inline bool isValidSum(float s) {
    return s >= 0.0f && s <= 3.402823466e38f;
}

void detectPeakLinked(Compressor& c, const float* in, int frames, float* levels) {
    float e = c.peakLeft;
    for (int i = 0; i < frames; ++i) {
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        e = e * c.peakDecay + DENORMAL_OFFSET;
        if (std::fabs(m) > e) e = std::fabs(m);
        levels[2 * i] = levels[2 * i + 1] = e * c.thresholdRecip;
    }
    c.peakLeft = e;
}

void detectRmsLinked(Compressor& c, const float* in, int frames, float* levels) {
    float s = c.rmsSumLeft;
    int32_t k = c.rmsIndex;
    for (int i = 0; i < frames; ++i) {
        s = s - c.rmsRing[k];
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f + DENORMAL_OFFSET;
        const float q = m * m;
        s = s + q;
        c.rmsRing[k] = q;
        levels[2 * i] = levels[2 * i + 1] = std::sqrt(s) * RMS_SCALE * c.thresholdRecip;
        k = (k + 1) & RMS_MASK;
    }
    c.rmsSumLeft = s;
    c.rmsIndex = k;
}

void detectPeakSides(Compressor& c, const float* in, int frames, float* levels) {
    float e[2] = {c.peakLeft, c.peakRight};
    for (int i = 0; i < frames; ++i) {
        for (int side = 0; side < 2; ++side) {
            const float x = std::fabs(in[2 * i + side]);
            e[side] = e[side] * c.peakDecay + DENORMAL_OFFSET;
            if (x > e[side]) e[side] = x;
            levels[2 * i + side] = e[side] * c.thresholdRecip;
        }
    }
    c.peakLeft = e[0];
    c.peakRight = e[1];
}

void detectRmsSides(Compressor& c, const float* in, int frames, float* levels) {
    float s[2] = {c.rmsSumLeft, c.rmsSumRight};
    int32_t k = c.rmsIndex;
    for (int i = 0; i < frames; ++i) {
        for (int side = 0; side < 2; ++side) {
            // The offset goes into the sum, not the sample, so it never leaves the window.
            float sum = s[side] - c.rmsRing[2 * k + side] + DENORMAL_OFFSET;
            const float x = in[2 * i + side];
            const float q = x * x;
            sum = sum + q;
            c.rmsRing[2 * k + side] = q;
            levels[2 * i + side] = std::sqrt(sum) * RMS_SCALE * c.thresholdRecip;
            s[side] = sum;
        }
        k = (k + 1) & RMS_MASK;
    }
    c.rmsSumLeft = s[0];
    c.rmsSumRight = s[1];
    c.rmsIndex = k;
}

using Detector = void (*)(Compressor&, const float*, int, float*);
constexpr Detector DETECTORS[4] = {detectPeakLinked, detectRmsLinked, detectPeakSides,
                                   detectRmsSides};

// Sum of one side's squares still in the window: stride 1 for the linked ring, 2 per side.
float windowSum(const float* ring, int stride) {
    float s = 0.0f;
    for (int k = 0; k < COMPRESSOR_RMS_WINDOW; ++k) s += ring[k * stride];
    return s;
}

bool hasInvalidLevel(const float* levels, int frames, int side) {
    for (int i = 0; i < frames; ++i) {
        if (!(std::fabs(levels[2 * i + side]) <= 3.402823466e38f)) return true;
    }
    return false;
}

// True when the detector produced something unusable in this frame. The state is repaired so
// that the following frames measure again: the add/subtract scheme can round a running sum below
// zero, which would otherwise poison the side until the next reset, so such a sum is rebuilt
// from the squares still in the window.
bool checkDetector(Compressor& c, const float* levels, int frames) {
    const bool badLeft = hasInvalidLevel(levels, frames, 0);
    const bool badRight = hasInvalidLevel(levels, frames, 1);
    if ((c.mode & 1) == 0) {
        // A peak envelope only turns invalid on infinite input; let it decay again from silence.
        if (!std::isfinite(c.peakLeft)) c.peakLeft = 0.0f;
        if (!std::isfinite(c.peakRight)) c.peakRight = 0.0f;
        return badLeft || badRight;
    }
    if ((c.mode & 2) == 0) {
        const bool bad = badLeft || !isValidSum(c.rmsSumLeft);
        if (bad) c.rmsSumLeft = windowSum(c.rmsRing, 1);
        return bad;
    }
    const bool left = badLeft || !isValidSum(c.rmsSumLeft);
    const bool right = badRight || !isValidSum(c.rmsSumRight);
    if (left) c.rmsSumLeft = windowSum(c.rmsRing, 2);
    if (right) c.rmsSumRight = windowSum(c.rmsRing + 1, 2);
    return left || right;
}

}  // namespace

void Compressor::init() {
    std::memset(this, 0, sizeof(*this));
    initCleared();
}

void Compressor::set(const float* s, const RateConstants& rc) {
    if (memo.unchanged(s)) return;
    // Unsigned arithmetic gives the two's complement result without signed overflow.
    using S = CompressorSetting;
    const uint32_t detector = static_cast<uint32_t>(roundToInt(s[S::DETECTOR]));
    const uint32_t stereo = static_cast<uint32_t>(roundToInt(s[S::STEREO]));
    mode = static_cast<int32_t>(((detector - 1u) & 5u) + 2u * stereo);
    if (mode != lastMode) {
        lastMode = mode;
        peakLeft = peakRight = 0.0f;
        rmsSumLeft = rmsSumRight = 0.0f;
        std::memset(rmsRing, 0, sizeof(rmsRing));
        gainLeft = gainRight = 1.0f;
    }
    // Larger settings would need more ring than the record holds; above 44100 Hz the ring's
    // end comes sooner, so long lookaheads are held there (at 96000 Hz 59 of 129 ms).
    const float lookahead =
        s[S::LOOKAHEAD] > COMPRESSOR_MAX_LOOKAHEAD ? COMPRESSOR_MAX_LOOKAHEAD : s[S::LOOKAHEAD];
    lookaheadLength = roundToInt(lookahead * rc.samplesPerMs);
    if (lookaheadLength < 0) lookaheadLength = 0;
    if (lookaheadLength > COMPRESSOR_LOOKAHEAD_FRAMES - 1)
        lookaheadLength = COMPRESSOR_LOOKAHEAD_FRAMES - 1;

    const float threshold = 8.0f * ExpCurve10(s[S::THRESHOLD] / 128.0f);
    thresholdRecip = 1.0f / threshold;
    const float autoFactor = roundToInt(s[S::AUTO_GAIN]) != 0 ? 1.0f : threshold;
    makeupGain = Exp2((s[S::OUTPUT_GAIN] - 64.0f) / 16.0f) * autoFactor;
    ratioAmount = s[S::RATIO] / 128.0f;
    attackCoef = coefficientAtRate(Exp2(s[S::ATTACK_TIME] / 128.0f * -12.0f), rc.rateRatio);
    releaseCoef = coefficientAtRate(Exp2(s[S::RELEASE_TIME] / 128.0f * -16.0f), rc.rateRatio);
    peakDecay = 1.0f - coefficientAtRate(1.0f - PEAK_DECAY, rc.rateRatio);
}

void Compressor::render(float* buffer, int frames, float* levels) {
    if (bypassed()) return;
    DETECTORS[mode & 3](*this, buffer, frames, levels);
    if (checkDetector(*this, levels, frames)) std::memset(levels, 0, sizeof(float) * 2 * frames);

    applyGain(buffer, levels, frames);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
