// Integrated loudness (EBU R 128) and true peak of rendered audio, and a gain that normalizes it.
#pragma once

#include <ebur128.h>

#include <cstddef>

#include "tools/render/true_peak.h"

namespace kestrune {

// The highest true peak a normalized render may reach: a margin below full scale for the
// converter's clamp and for decoders downstream.
inline constexpr double NORMALIZE_PEAK_CEILING_DB = -1.0;

class LoudnessMeter {
  public:
    explicit LoudnessMeter(int sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* interleavedStereo, size_t frames);
    // LUFS; minus infinity for silence.
    double integratedLufs() const;
    // dBTP over both channels; minus infinity for silence.
    double truePeakDb() const;

  private:
    ebur128_state* state_;
    TruePeakMeter truePeak_;
};

struct NormalizeGain {
    double gain = 1.0;
    bool limitedByPeak = false;  // the target would have pushed the true peak past the ceiling
};

// The gain that moves measured loudness to target LUFS without lifting the true peak above
// NORMALIZE_PEAK_CEILING_DB. Silence keeps gain 1.
NormalizeGain normalizeGain(double measuredLufs, double truePeakDb, double targetLufs);

}  // namespace kestrune
