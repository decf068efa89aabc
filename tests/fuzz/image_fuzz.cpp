// Fuzz target: a song image through the reader, `info` and a two-second render in which no unit
// may produce a non-finite sample, and the same through the C interface. The first byte picks the
// sample rate; the rest is the image.
#include <cmath>

#include "fuzz/c_api_check.h"
#include "fuzz/fuzz_harness.h"
#include "tools/song_error.h"
#include "tools/song_info.h"
#include "tools/song_render.h"

namespace kestrune::fuzz {

int fuzzImage(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* image = data + 1;
    const size_t length = size - 1;
    RenderOptions o;
    o.sampleRate = FUZZ_RATES[data[0] % 8];
    o.seconds = 2.0;
    o.warnings = false;
    try {
        const SongInfo info = describeSong(image, length, "fuzz");
        if (!std::isfinite(info.lengthSeconds) || info.lengthSeconds < 0.0)
            fail("info reports a length that is not a finite number of seconds");
        formatInfoText(info);
        formatInfoJson(info);
        const RenderStats stats =
            renderSong(image, length, "fuzz", o, [](const float* samples, size_t frames) {
                for (size_t i = 0; i < 2 * frames; ++i) {
                    if (!std::isfinite(samples[i])) fail("the render yields a non-finite sample");
                }
            });
        // The engine silences a non-finite frame; a unit that produced one is still a fault.
        if (stats.nonFiniteFrames != 0) fail("a unit produced a non-finite frame");
    } catch (const SongError&) {
        // Refused with a message: the expected outcome for most inputs.
    }
    checkCApi(image, length, "fuzz", o.sampleRate);
    return 0;
}

}  // namespace kestrune::fuzz

KESTRUNE_FUZZ_TARGET(kestrune::fuzz::fuzzImage)
