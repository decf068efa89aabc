// Per-channel effect strip: aux returns, DC filter, compressor, bass boost, distortion, chorus,
// sends.
#include "synth/effects/channel.h"

#include "synth/core/param_layout.h"
#include "synth/dsp/dsp_math.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

constexpr float SEND_SCALE = 0.6f;
constexpr float PARAM_SCALE = 0.0078125f;  // 1 / 128

void addStereo(float* dst, const float* src, float gain, int frames) {
    for (int i = 0; i < 2 * frames; ++i) dst[i] += src[i] * gain;
}

void addMonoSum(float* dst, const float* stereo, float gain, int frames) {
    for (int i = 0; i < frames; ++i) dst[i] += (stereo[2 * i] + stereo[2 * i + 1]) * gain;
}

// The strip's stages that work one sample at a time, gathered into one pass over the frame so
// that their recursions overlap.
struct SamplePass {
    bool inputDc = false;
    bool boost = false;
    bool distortionDc = false;
};

// One side's states of the gathered stages, held in locals for the pass.
struct SideStates {
    float inX, inY, outX, outY;
    BassBoost::Side boost;

    SideStates(const Channel& c, int side)
        : inX(c.inputDcFilter.in(side)),
          inY(c.inputDcFilter.out(side)),
          outX(c.distortionDcFilter.in(side)),
          outY(c.distortionDcFilter.out(side)),
          boost(c.boostFilter.side(side)) {}

    // The stages the pass gathered; where it is known at compile time, the others compile away.
    float step(float v, const SamplePass& pass, const BassBoost& b, float r) {
        if (pass.inputDc) v = DcFilter::step<float>(v, inX, inY, r);
        if (pass.boost) v = boost.step(v, b);
        if (pass.distortionDc) v = DcFilter::step<float>(v, outX, outY, r);
        return v;
    }

    void keep(Channel& c, int side) const {
        c.inputDcFilter.in(side) = inX;
        c.inputDcFilter.out(side) = inY;
        c.distortionDcFilter.in(side) = outX;
        c.distortionDcFilter.out(side) = outY;
        c.boostFilter.keep(side, boost);
    }
};

inline void runPass(Channel& c, float* bus, int frames, float r, const SamplePass& pass) {
    SideStates left(c, 0);
    SideStates right(c, 1);
    for (int i = 0; i < frames; ++i) {
        bus[2 * i] = left.step(bus[2 * i], pass, c.boostFilter, r);
        bus[2 * i + 1] = right.step(bus[2 * i + 1], pass, c.boostFilter, r);
    }
    left.keep(c, 0);
    right.keep(c, 1);
}

template <bool INPUT_DC, bool BOOST, bool DISTORTION_DC>
void runPass(Channel& c, float* bus, int frames, float r) {
    runPass(c, bus, frames, r, SamplePass{INPUT_DC, BOOST, DISTORTION_DC});
}

#if KESTRUNE_COMPACT_SYNTH
// Built compact: one pass whose stages are chosen as it runs, to the same samples as the
// specialised passes in a fraction of their code.
void flush(SamplePass& pass, Channel& c, float* bus, int frames, float r) {
    if (pass.inputDc || pass.boost || pass.distortionDc) runPass(c, bus, frames, r, pass);
    pass = SamplePass{};
}
#else
using PassFunction = void (*)(Channel&, float*, int, float);
constexpr PassFunction PASSES[8] = {
    runPass<false, false, false>, runPass<false, false, true>, runPass<false, true, false>,
    runPass<false, true, true>,   runPass<true, false, false>, runPass<true, false, true>,
    runPass<true, true, false>,   runPass<true, true, true>,
};

// Runs the gathered stages, if any, and starts a new gathering.
void flush(SamplePass& pass, Channel& c, float* bus, int frames, float r) {
    const int index = (pass.inputDc ? 4 : 0) + (pass.boost ? 2 : 0) + (pass.distortionDc ? 1 : 0);
    if (index != 0) PASSES[index](c, bus, frames, r);
    pass = SamplePass{};
}
#endif

}  // namespace

void Channel::init() {
    distortion.reset();
    modDelay.init();
    compressor.init();
    boostFilter.reset();
    inputDcFilter.reset();
    distortionDcFilter.reset();
}

void Channel::update(const float* p, const RateConstants& rc) {
    using P = ChannelParam;
    auxAReturnGain = p[P::AUX_A_RETURN] * PARAM_SCALE;
    auxBReturnGain = p[P::AUX_B_RETURN] * PARAM_SCALE;
    auxASendGain = p[P::AUX_A_SEND] * PARAM_SCALE * SEND_SCALE;
    auxBSendGain = p[P::AUX_B_SEND] * PARAM_SCALE * SEND_SCALE;
    volumeGain = p[P::VOLUME] * PARAM_SCALE * SEND_SCALE;
    reverbSendGain = p[P::REVERB_SEND] * PARAM_SCALE * SEND_SCALE * volumeGain;
    delaySendGain = p[P::DELAY_SEND] * PARAM_SCALE * SEND_SCALE * volumeGain;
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
    if (!compressor.bypassed()) {
        flush(pass, *this, bus, frames, dc);
        compressor.render(bus, frames, buses.levels);
    }
    pass.boost = boostFilter.enabled != 0;
    auto distortionStages = [&] {
        if (!distortion.passesThrough()) {
            flush(pass, *this, bus, frames, dc);
            distortion.renderStereo(bus, bus, frames);
        }
        pass.distortionDc = true;
    };
    auto chorus = [&] {
        if (modDelay.frozen()) return;
        flush(pass, *this, bus, frames, dc);
        modDelay.renderChannel(bus, frames);
    };
    if (effectOrder == 0) {
        distortionStages();
        chorus();
    } else {
        chorus();
        distortionStages();
    }
    flush(pass, *this, bus, frames, dc);
    mixOut(bus, frames, buses);
}

void Channel::mixOut(const float* bus, int frames, const ChannelBuses& buses) const {
    if (reverbSendGain != 0.0f) addMonoSum(buses.reverbSendBus, bus, reverbSendGain, frames);
    if (delaySendGain != 0.0f) addMonoSum(buses.delaySendBus, bus, delaySendGain, frames);
    if (auxASendGain != 0.0f) addStereo(buses.auxBusA, bus, auxASendGain, frames);
    if (auxBSendGain != 0.0f) addStereo(buses.auxBusB, bus, auxBSendGain, frames);
    addStereo(buses.mainBus, bus, volumeGain, frames);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
