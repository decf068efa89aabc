// The compact build's strip pass: one pass whose stages are chosen as it runs.
#include "synth/effects/strip_pass.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Built compact: one pass whose stages are chosen as it runs, to the same samples as the
// specialised passes in a fraction of their code.
void flushSamplePass(SamplePass& pass, Channel& c, float* bus, int frames, float r) {
    if (pass.inputDc || pass.boost || pass.distortionDc) runPass(c, bus, frames, r, pass);
    pass = SamplePass{};
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
