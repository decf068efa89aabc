// Renders a song image through the sequencer and synthesizer, into an audio file or a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/pcm_convert.h"
#include "kestrune/engine_limits.h"
#include "tools/render/audio_format.h"

namespace kestrune {

class RenderTape;

inline constexpr int DEFAULT_RENDER_RATE = 44100;
inline constexpr int MIN_RENDER_RATE = 8000;
inline constexpr int MAX_RENDER_RATE = 96000;
// The player's output conversion (toPcm16) clamps to this value.
inline constexpr int PCM_LIMIT = static_cast<int>(PCM_CLAMP);

struct RenderOptions {
    int sampleRate = DEFAULT_RENDER_RATE;
    double seconds = 0.0;  // 0: until the song has ended and a second of silence has passed
    int32_t startMs = 0;
    uint32_t seed = DEFAULT_SEED;
    bool floatOutput = false;
    bool progress = false;   // a progress bar on standard error
    bool warnings = true;    // the image's out-of-range bytes on standard error
    uint64_t maxFrames = 0;  // 0: no limit; otherwise a longer render is refused
    float gain = 1.0f;       // applied to the engine's output before conversion and measuring
    // Records the render, or replays one it recorded with the same options but the gain.
    RenderTape* tape = nullptr;
};

// A render that would run longer than this without --seconds asking for it is refused.
inline constexpr double MAX_UNASKED_RENDER_SECONDS = 24.0 * 3600.0;

struct RenderStats {
    uint64_t frames = 0;
    uint64_t clippedSamples = 0;   // samples that reach +-PCM_LIMIT after conversion
    uint64_t nonFiniteFrames = 0;  // engine frames that were not finite and became silence
    double songSeconds = 0.0;      // the song's own length from the start position
    double wallSeconds = 0.0;
    double loudnessLufs = 0.0;  // integrated loudness; minus infinity for silence
    double truePeakDb = 0.0;    // dBTP; minus infinity for silence
};

// Called with interleaved stereo floats, frames at a time, in order, on a thread of the render's
// own: whatever it touches must not be used elsewhere until renderSong has returned or thrown.
// What it throws stops the render and leaves renderSong.
using RenderSink = std::function<void(const float* samples, size_t frames)>;

// Checks the image and the options (throws SongError naming name when either is refused) and
// renders it.
RenderStats renderSong(const uint8_t* image, size_t length, const std::string& name,
                       const RenderOptions& options, const RenderSink& sink);

// Renders into an audio file by the output rule of writeOutput ("-" is standard output). A
// render that a WAV or AIFF file cannot hold (4 GiB) is refused before it starts.
RenderStats renderSongToFile(const uint8_t* image, size_t length, const std::string& name,
                             const std::string& outPath, AudioFormat format,
                             const RenderOptions& options);

}  // namespace kestrune
