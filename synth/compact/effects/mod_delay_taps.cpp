// The compact build's modulated delay: one out-of-line copy of the tap for every call.
#include "synth/effects/mod_delay.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

[[gnu::noinline]] float tapAndWrite(float* ring, uint32_t mask, uint32_t w, uint32_t u,
                                    int32_t base, int32_t depth, float x, float feedback,
                                    bool rightSide) {
    return modDelayTap(ring, mask, w, u, base, depth, x, feedback, rightSide);
}

// The settings read from the unit as they are needed, not held in locals: fewer registers to
// keep across the calls, in less code. Inlined into both bodies, as the calls are all it holds.
struct FieldTaps {
    ModDelay& m;
    uint32_t mask, w;

    explicit FieldTaps(ModDelay& unit)
        : m(unit),
          mask(static_cast<uint32_t>(unit.indexMask)),
          w(static_cast<uint32_t>(unit.writeIndex)) {}

    [[gnu::always_inline]] void step(float xL, float xR, float& vL, float& vR) {
        vR = tapAndWrite(m.ringRight, mask, w, m.phase + m.phaseOffset, m.baseDelayRight,
                         m.depthSamples, xR, m.feedbackGain, true);
        vL = tapAndWrite(m.ringLeft, mask, w, m.phase, m.baseDelayLeft, m.depthSamples, xL,
                         m.feedbackGain, false);
        m.phase += m.phaseStep;
        w = (w + 1u) & mask;
    }

    void keep(ModDelay& unit) const { unit.writeIndex = static_cast<int32_t>(w); }
};

}  // namespace

void ModDelay::renderChannel(float* buffer, int frames) {
    renderModDelayChannel<FieldTaps>(*this, buffer, frames);
}

void ModDelay::renderSend(const float* send, float* mix, int frames) {
    renderModDelaySend<FieldTaps>(*this, send, mix, frames);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
