// True peak of stereo audio: oversampled by a 49-tap windowed-sinc interpolator, summed in double.
#pragma once

#include <cstddef>

namespace kestrune {

class TruePeakMeter {
  public:
    // Oversamples 4 times below 96000 Hz, twice below 192000 Hz, and not at all above.
    explicit TruePeakMeter(int sampleRate);

    void add(const float* interleavedStereo, size_t frames);
    // The larger of the oversampled and the sample peak, linear; 0 for silence.
    double peak(int channel) const { return channel == 0 ? peak_[0] : peak_[1]; }

  private:
    static constexpr int TAPS = 49;
    static constexpr int MAX_PHASE_TAPS = (TAPS + 1) / 2;
    static constexpr size_t CHUNK = 1024;

    template <int FACTOR>
    void run(size_t frames);

    int factor_;
    int phaseTaps_;  // taps of the longest phase: the frames of history each output reads
    // Each phase's taps in the order they are summed, twice over: one for each channel.
    alignas(16) double coeff_[4][MAX_PHASE_TAPS][2] = {};
    // The history frames and then the chunk being measured, left and right as doubles.
    alignas(16) double frames_[MAX_PHASE_TAPS + CHUNK][2] = {};
    float peak_[2] = {0.0f, 0.0f};
};

}  // namespace kestrune
