// Several filters, each optionally followed by a DC filter, one sample of each in turn over a
// frame, so that their recursions overlap; any mix of modes, chosen as the pass runs.
#pragma once

#include "synth/core/build.h"
#include "synth/dsp/dc_filter.h"
#include "synth/dsp/filter.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// One filter's work: sample i is read at input[i * stride] and written at output[i * stride]
// (in place allowed); where dc is set, that DC filter runs on the filter's output first.
struct FilterJob {
    Filter* filter;
    DcFilter* dc;
    const float* input;
    float* output;
    int stride;
};

// The most jobs one call takes.
inline constexpr int MAX_FILTER_JOBS = 64;

// Runs count jobs (at most MAX_FILTER_JOBS) over frames samples with DC coefficient r. Each comes
// out exactly as Filter::render followed by DcFilter::renderMono would leave it.
void renderFilters(const FilterJob* jobs, int count, int frames, float r);

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
