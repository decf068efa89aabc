// The full-speed build's strip passes: one specialised pass for each set of gathered stages.
#include "synth/effects/strip_pass.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

using PassFunction = void (*)(Channel&, float*, int, float);
constexpr PassFunction PASSES[8] = {
    runPass<false, false, false>, runPass<false, false, true>, runPass<false, true, false>,
    runPass<false, true, true>,   runPass<true, false, false>, runPass<true, false, true>,
    runPass<true, true, false>,   runPass<true, true, true>,
};

}  // namespace

void flushSamplePass(SamplePass& pass, Channel& c, float* bus, int frames, float r) {
    const int index = (pass.inputDc ? 4 : 0) + (pass.boost ? 2 : 0) + (pass.distortionDc ? 1 : 0);
    if (index != 0) PASSES[index](c, bus, frames, r);
    pass = SamplePass{};
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
