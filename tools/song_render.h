// Renders a song image through the sequencer and synthesizer, into a WAV file or a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/pcm_convert.h"

namespace kestrune {

inline constexpr uint32_t DEFAULT_RENDER_SEED = 0x4B455354;
inline constexpr int DEFAULT_RENDER_RATE = 44100;
inline constexpr int MIN_RENDER_RATE = 8000;
inline constexpr int MAX_RENDER_RATE = 96000;
// The player's output conversion (toPcm16) clamps to this value.
inline constexpr int PCM_LIMIT = static_cast<int>(PCM_CLAMP);

struct RenderOptions {
    int sampleRate = DEFAULT_RENDER_RATE;
    double seconds = 0.0;  // 0: until the song has ended and a second of silence has passed
    int32_t startMs = 0;
    uint32_t seed = DEFAULT_RENDER_SEED;
    bool floatOutput = false;
    bool progress = false;  // a progress bar on standard error
    float gain = 1.0f;      // applied to the engine's output before conversion and measuring
};

struct RenderStats {
    uint64_t frames = 0;
    uint64_t clippedSamples = 0;  // samples that reach +-PCM_LIMIT after conversion
    double songSeconds = 0.0;     // the song's own length from the start position
    double wallSeconds = 0.0;
    double loudnessLufs = 0.0;  // integrated loudness; minus infinity for silence
    double truePeakDb = 0.0;    // dBTP; minus infinity for silence
};

// Called with interleaved stereo floats, frames at a time.
using RenderSink = std::function<void(const float* samples, size_t frames)>;

// Checks the image (throws SongError naming name when it is refused) and renders it.
RenderStats renderSong(const uint8_t* image, size_t length, const std::string& name,
                       const RenderOptions& options, const RenderSink& sink);

// Renders into a WAV file through a temporary file that replaces outPath only when complete.
RenderStats renderSongToWav(const uint8_t* image, size_t length, const std::string& name,
                            const std::string& outPath, const RenderOptions& options);

}  // namespace kestrune
