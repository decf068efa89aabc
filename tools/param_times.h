// Times and rates of time-like parameters at 44.1 kHz from the units' arithmetic, for params.
// their lines in `params`.
#pragma once

#include <string>

namespace kestrune {

struct ParamInfo;

// One engine frame at 44.1 kHz: envelopes and LFOs step once a frame.
inline constexpr double FRAME_SECONDS = 128.0 / 44100.0;
inline constexpr double SAMPLE_SECONDS = 1.0 / 44100.0;

// For a parameter value 0 to 128: an envelope's attack from silence to full, a decay or
// release's fall by 60 dB, and an LFO's cycle rate.
double envelopeAttackSeconds(int value);
double envelopeFallSeconds(int value);
double lfoCycleHertz(int value);

// The compressor's gain moves towards its target by a fixed share a sample; these are the time
// constants (63 % of a step) while the gain falls (attack) and rises (release). 0 is one sample.
double compressorAttackSeconds(int value);
double compressorReleaseSeconds(int value);

// The reverb tail's fall by 60 dB: that of its slowest comb, heard as the lowest tones (the
// brightness only makes the highs die sooner); the all-passes after the combs draw what is heard
// out by a few percent. 0 when the comb gains are 0: the reverb then adds nothing.
double reverbFallSeconds(int value);

// The state-variable filter's cutoff (where its band-pass peaks) in hertz: it runs twice a sample,
// and a frequency coefficient f puts the cutoff at 2 x 44100 / pi x asin(f / 2).
double filterCutoffHertz(int value);

// Cycles a second of the modulated delay's triangle LFO.
double delayLfoHertz(int value);
// Samples of one delay step: the channel strip's short ring, the song-wide delay's long one.
int delayStepSamples(bool songWide);
// Samples the right tap lies back for a delay value (the left one lies a sample less). At 0 the
// tap reads the oldest sample of the ring, so the delay is the whole ring.
int delaySamples(bool songWide, int value);

// "at 44.1 kHz the attack takes: 0 ..., default ..., 128 ..." for a time- or rate-like patch or
// global parameter (by its index in its table), else empty.
std::string patchTimesText(const ParamInfo& p, int index);
std::string globalTimesText(const ParamInfo& p, int index);

}  // namespace kestrune
