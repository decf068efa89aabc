// The channel strip's stages that run one sample at a time, gathered into one pass.
#pragma once

#include "synth/core/build.h"
#include "synth/effects/channel.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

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

// Runs the gathered stages, if any, and starts a new gathering; each build of the engine has its
// own (synth/full, synth/compact).
void flushSamplePass(SamplePass& pass, Channel& c, float* bus, int frames, float r);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
