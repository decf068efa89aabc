// The full-speed build's modulated delay: the tap inlined in the frame's loop.
#include "synth/effects/mod_delay.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void ModDelay::renderChannel(float* buffer, int frames) {
    renderModDelayChannel<ModDelayTaps>(*this, buffer, frames);
}

void ModDelay::renderSend(const float* send, float* mix, int frames) {
    renderModDelaySend<ModDelayTaps>(*this, send, mix, frames);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
