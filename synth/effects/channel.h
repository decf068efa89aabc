// Per-channel effect strip: aux returns, DC filter, compressor, bass boost, distortion, chorus,
// sends.
#pragma once

#include <cstdint>

#include "synth/core/build.h"
#include "synth/core/rate_constants.h"
#include "synth/dsp/dc_filter.h"
#include "synth/dsp/distortion.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The engine's buses as one strip sees them during the frame mix.
struct ChannelBuses {
    float* channelBus;     // interleaved stereo; processed in place
    float* mainBus;        // interleaved stereo; added to
    float* auxBusA;        // interleaved stereo; read by the return, added to by the send
    float* auxBusB;        // interleaved stereo
    float* reverbSendBus;  // mono; added to
    float* delaySendBus;   // mono; added to
    float* levels;         // compressor scratch, 2 x frames floats (the voice buses)
};

struct Channel {
    float volumeGain;
    float reverbSendGain;
    float delaySendGain;
    float auxASendGain;
    float auxBSendGain;
    float auxAReturnGain;
    float auxBReturnGain;
    int32_t effectOrder;  // 0: distortion first; otherwise modulated delay first
    DcFilter inputDcFilter;
    BassBoost boostFilter;
    Distortion distortion;
    DcFilter distortionDcFilter;
    ModDelay modDelay;  // rings and index mask are given by the owner before init
    Compressor compressor;

    void init();
    // init on a record that is already all zero, rings included: of what init sets, only the
    // distortion's filters (their stride) and the compressor's mode are not zero.
    void initCleared() {
        distortion.reset();
        compressor.initCleared();
    }
    // params: the channel's 29 parameter floats for this frame.
    void update(const float* params, const RateConstants& rc);
    // Processes frames of channelBus and mixes the result into the other buses.
    void render(int frames, const ChannelBuses& buses, const RateConstants& rc);
    // True when the strip is one sample-by-sample pass (input DC filter, bass boost where on,
    // distortion DC filter): no return, compressor, distortion or chorus at work.
    bool plainStrip() const;
    // The end of render: the sends and the main mix of bus, which the strip has processed.
    void mixOut(const float* bus, int frames, const ChannelBuses& buses) const;
};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
