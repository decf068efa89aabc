// The full-speed build's oscillator render: with the steady-run shortcuts and four-sample lanes.
#include "synth/dsp/oscillator_modes.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Oscillator::render(float* buffer, int count, const float* auxBusA, const float* auxBusB) {
    renderOscillator<true>(*this, buffer, count, auxBusA, auxBusB);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
