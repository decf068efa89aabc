// Voice oscillator: band-limited triangle/saw and pulse, sine, coloured noise, FM and aux
// read-outs.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/settings_memo.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Selected by the low 3 bits of the rounded mode setting.
enum class OscMode : int32_t { Off = 0, TriSaw, Pulse, Sine, Noise, Fm, AuxA, AuxB };

// Initial noise generator state by oscillator index.
inline constexpr uint32_t NOISE_SEEDS[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

struct Oscillator {
    int32_t mode;         // rounded mode setting; render uses its low 3 bits
    int32_t ring;         // bit 0 set: multiply into the buffer instead of adding/writing
    uint32_t phase;       // 2^32 is one cycle
    uint32_t phaseStep;   // per sample
    uint32_t colorPoint;  // color as a phase threshold
    float noiseFreq;
    float noiseDamp;
    uint32_t noiseSeed;
    float amplitude;
    float noiseAmplitude;  // amplitude with the rate's noise scale
    float noiseLow;
    float noiseBand;
    float note;            // note number plus voice transpose, written by the voice
    float pitchOffset;     // coarse and fine, in semitones
    SettingsMemo<9> memo;  // settings, note and the rates set reads

    // index 0..2 picks the noise seed.
    void reset(int index);
    // settings: mode, ring, coarse, fine, color, gain.
    // Cold: these run once per frame, so they are built for size while this file's render is
    // built for speed (the player has little room).
    [[gnu::cold]] void set(const float* settings, const RateConstants& rates);
    [[gnu::cold]] void updatePitch(const RateConstants& rates);
    // Processes buffer[0..count). auxBusA/auxBusB are interleaved stereo, read only by the
    // aux modes (may be null otherwise).
    void render(float* buffer, int count, const float* auxBusA, const float* auxBusB);
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
