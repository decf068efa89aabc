// The full-speed build's lone filter: the mode's own loop.
#include <cstring>

#include "synth/dsp/filter.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

void Filter::render(const float* input, float* output, int count) {
    if ((mode & 7) == FILTER_BYPASS) {
        if (input == output) return;
        if (stride == 1) {
            std::memcpy(output, input, static_cast<size_t>(count) * sizeof(float));
            return;
        }
    }
    // A strided write touches only this filter's side of an interleaved buffer.
    const int s = stride;
    renderEach(input, count, [output, s](int i, float y) { output[i * s] = y; });
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
