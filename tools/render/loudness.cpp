// Integrated loudness (EBU R 128) and true peak of rendered audio, and a gain that normalizes it.
#include "tools/render/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kestrune {

// The meter runs in mode I (integrated loudness) over two channels, with a separate true-peak
// meter at the same rate.
LoudnessMeter::LoudnessMeter(int sampleRate)
    : state_(ebur128_init(2, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I)),
      truePeak_(sampleRate) {
    // A null state from ebur128_init is reported as an allocation failure.
    if (state_ == nullptr) throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter() {
    // ebur128_destroy takes the pointer's address and sets it to null.
    ebur128_destroy(&state_);
}

void LoudnessMeter::add(const float* samples, size_t frames) {
    ebur128_add_frames_float(state_, samples, frames);
    truePeak_.add(samples, frames);
}

double LoudnessMeter::integratedLufs() const {
    double lufs = -std::numeric_limits<double>::infinity();
    if (ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS)
        return -std::numeric_limits<double>::infinity();
    return lufs;
}

double LoudnessMeter::truePeakDb() const {
    // The louder channel decides. The linear peak becomes dB, so a peak of 0.5 gives about -6.02
    // dBTP.
    const double peak = std::max(truePeak_.peak(0), truePeak_.peak(1));
    return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

// Example: measured -20 LUFS with target -14 asks for +6 dB. With a -3 dBTP peak, that would reach
// +3, above the -1 ceiling. So db becomes -1 - (-3) = 2, the gain is 10^(2/20), about 1.259, and
// limitedByPeak is set.
NormalizeGain normalizeGain(double measuredLufs, double truePeakDb, double targetLufs) {
    NormalizeGain g;
    if (!std::isfinite(measuredLufs) || !std::isfinite(truePeakDb)) return g;
    double db = targetLufs - measuredLufs;
    if (truePeakDb + db > NORMALIZE_PEAK_CEILING_DB) {
        db = NORMALIZE_PEAK_CEILING_DB - truePeakDb;
        g.limitedByPeak = true;
    }
    g.gain = std::pow(10.0, db / 20.0);
    return g;
}

}  // namespace kestrune
