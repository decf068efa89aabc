// The compact build's strip pass: one pass whose stages are chosen as it runs.
#include "synth/effects/strip_pass.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// The same samples as the full-speed build's specialised passes, in a fraction of their code.
void flushSamplePass(SamplePass& pass, Channel& c, float* bus, int frames, float r) {
    if (pass.inputDc || pass.boost || pass.distortionDc) runPass(c, bus, frames, r, pass);
    pass = SamplePass{};
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
