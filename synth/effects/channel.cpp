// Per-channel effect strip: aux returns, DC filter, compressor, bass boost, distortion, chorus,
// sends.
#include "synth/effects/channel.h"

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"
#include "synth/effects/strip_pass.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

// Volume and sends are scaled by 0.6, and the reverb and delay sends are also multiplied by
// volumeGain. At settings of 128 each, volume is 0.6 and the reverb send is 0.36.
constexpr float SEND_SCALE = 0.6f;
constexpr float PARAM_SCALE = 0.0078125f;  // 1 / 128

// Adds interleaved stereo, which is 2*frames floats.
void addStereo(float* dst, const float* src, float gain, int frames) {
    for (int i = 0; i < 2 * frames; ++i) dst[i] += src[i] * gain;
}

// Sums left and right into a mono bus of frames floats.
void addMonoSum(float* dst, const float* stereo, float gain, int frames) {
    for (int i = 0; i < frames; ++i) dst[i] += (stereo[2 * i] + stereo[2 * i + 1]) * gain;
}

}  // namespace

void Channel::init() {
    distortion.reset();
    modDelay.init();
    compressor.init();
    boostFilter.reset();
    inputDcFilter.reset();
    distortionDcFilter.reset();
}

// Recomputes every gain on each call. boostFilter.set itself skips work when the amount and rates
// are unchanged.
void Channel::update(const float* p, const RateConstants& rc) {
    using P = ChannelParam;
    auxAReturnGain = p[P::AUX_A_RETURN] * PARAM_SCALE;
    auxBReturnGain = p[P::AUX_B_RETURN] * PARAM_SCALE;
    auxASendGain = p[P::AUX_A_SEND] * PARAM_SCALE * SEND_SCALE;
    auxBSendGain = p[P::AUX_B_SEND] * PARAM_SCALE * SEND_SCALE;
    volumeGain = p[P::VOLUME] * PARAM_SCALE * SEND_SCALE;
    reverbSendGain = p[P::REVERB_SEND] * PARAM_SCALE * SEND_SCALE * volumeGain;
    delaySendGain = p[P::DELAY_SEND] * PARAM_SCALE * SEND_SCALE * volumeGain;
    // An order of 0 runs distortion before chorus, and any other value reverses them.
    effectOrder = roundToInt(p[P::EFFECT_ORDER]);
    distortion.set(p + P::DISTORTION, rc);
    modDelay.set(p + P::MOD_DELAY, rc);
    compressor.set(p + P::COMPRESSOR, rc);
    boostFilter.set(p[P::BASS_BOOST], rc);
}

void Channel::render(int frames, const ChannelBuses& buses, const RateConstants& rc) {
    float* bus = buses.channelBus;
    const float dc = rc.dcCoefficient;

    // Returns come before any send, so a channel never hears its own send.
    if (auxAReturnGain != 0.0f) addStereo(bus, buses.auxBusA, auxAReturnGain, frames);
    if (auxBReturnGain != 0.0f) addStereo(bus, buses.auxBusB, auxBReturnGain, frames);

    // Block stages (compressor, a working distortion, a running chorus) end a gathered pass;
    // the stages between them run sample by sample together.
    SamplePass pass;
    pass.inputDc = true;
    // The pending input DC filter is flushed first, so the compressor works on the filtered bus.
    if (!compressor.bypassed()) {
        flushSamplePass(pass, *this, bus, frames, dc);
        compressor.render(bus, frames, buses.levels);
    }
    // The boost is set only after any compressor flush, which places it after the compressor.
    pass.boost = boostFilter.enabled != 0;
    auto distortionStages = [&] {
        if (!distortion.passesThrough()) {
            flushSamplePass(pass, *this, bus, frames, dc);
            distortion.renderStereo(bus, bus, frames);
        }
        // The distortion DC filter is gathered even when the distortion passes through.
        pass.distortionDc = true;
    };
    auto chorus = [&] {
        // A frozen chorus is skipped without flushing, so the gathered stages carry on into the
        // next pass.
        if (modDelay.frozen()) return;
        flushSamplePass(pass, *this, bus, frames, dc);
        modDelay.renderChannel(bus, frames);
    };
    if (effectOrder == 0) {
        distortionStages();
        chorus();
    } else {
        chorus();
        distortionStages();
    }
    // Runs whatever stages are still gathered before mixOut reads the bus.
    flushSamplePass(pass, *this, bus, frames, dc);
    mixOut(bus, frames, buses);
}

// Every send reads the fully processed bus, and sends with zero gain are skipped. The main bus
// always receives the channel at volumeGain.
void Channel::mixOut(const float* bus, int frames, const ChannelBuses& buses) const {
    if (reverbSendGain != 0.0f) addMonoSum(buses.reverbSendBus, bus, reverbSendGain, frames);
    if (delaySendGain != 0.0f) addMonoSum(buses.delaySendBus, bus, delaySendGain, frames);
    if (auxASendGain != 0.0f) addStereo(buses.auxBusA, bus, auxASendGain, frames);
    if (auxBSendGain != 0.0f) addStereo(buses.auxBusB, bus, auxBSendGain, frames);
    addStereo(buses.mainBus, bus, volumeGain, frames);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
