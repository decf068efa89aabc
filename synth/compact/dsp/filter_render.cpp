// The compact build's lone filter: through the pass that runs several.
#include "synth/dsp/filter.h"
#include "synth/dsp/filter_group.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Built compact, a lone filter runs through the pass that runs several, so that the player
// carries the modes' steps once.
void Filter::render(const float* input, float* output, int count) {
    if ((mode & 7) == FILTER_BYPASS && input == output) return;
    const FilterJob job{this, nullptr, input, output, stride};
    renderFilters(&job, 1, count, 0.0f);
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
