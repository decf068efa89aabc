// The reverb's line lengths and comb gains at 44100 Hz, shared by the engine and `params`.
#pragma once

#include <cstdint>

#include "synth/core/build.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

// Comb 1..4, all-pass 1..2 of the left bank, then the same of the right bank.
inline constexpr int32_t REVERB_LINE_LENGTHS[12] = {1309, 1635, 1811, 1926, 220, 74,
                                                    1327, 1631, 1833, 1901, 205, 77};
inline constexpr float REVERB_BASE_GAINS[6] = {0.9663845896720886f, 0.9581863880157471f,
                                               0.9537839293479919f, 0.9509331583976746f,
                                               0.9942600727081299f, 0.9980447292327881f};

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
