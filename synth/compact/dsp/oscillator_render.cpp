// The compact build's oscillator render: the scalar loops only.
#include "synth/dsp/oscillator_modes.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Oscillator::render(float* buffer, int count, const float* auxBusA, const float* auxBusB) {
    renderOscillator<false>(*this, buffer, count, auxBusA, auxBusB);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
