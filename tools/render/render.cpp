// Renders a song image through the sequencer and synthesizer, into an audio file or a callback.
#include "tools/render/render.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrune/song_player.h"
#include "songsrc/file_io.h"
#include "songsrc/song_error.h"
#include "songsrc/song_info.h"
#include "tools/render/audio_writer.h"
#include "tools/render/block_worker.h"
#include "tools/render/loudness.h"
#include "tools/render/pcm_block.h"
#include "tools/render/render_tape.h"

namespace kestrune {

namespace {

constexpr size_t BLOCK_FRAMES = 4096;
// Blocks rendered ahead of the measuring and writing thread: enough to ride out a slow write or
// the worker losing its core for a time slice (512 KiB).
constexpr size_t QUEUED_BLOCKS = 16;
constexpr float SILENCE_LEVEL = 1.5848932e-5f;  // -96 dBFS
// A song whose output never falls silent still stops this long after its last event.
constexpr double MAX_TAIL_SECONDS = 60.0;

// Compiling a song (the General MIDI bank's parse tree above all) leaves megabytes free inside
// the heap below blocks still in use; they stay resident until handed back to the system.
void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void showProgress(double done, double total) {
    const int width = 40;
    const double part = total > 0.0 ? std::min(1.0, done / total) : 0.0;
    const int filled = static_cast<int>(part * width);
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %5.1f s", filled,
                 "########################################", width - filled, "",
                 static_cast<int>(part * 100.0), done);
    std::fflush(stderr);
}

void checkRenderable(const SongInfo& info, const std::string& name, const RenderOptions& o) {
    // The engine plays any byte value (the player's image check has already refused what it
    // cannot read), so values beyond the documented ranges only sound unusual: say so, play on.
    if (o.warnings) {
        for (const std::string& p : info.problems)
            std::fprintf(stderr, "warning: %s: %s\n", name.c_str(), p.c_str());
    }
    if (info.tickOverflow)
        failAt(name, 0, "events lie at tick 4294967295 or later, beyond the sequencer's count");
    if (o.sampleRate < MIN_RENDER_RATE || o.sampleRate > MAX_RENDER_RATE) {
        failAt(name, 0,
               "sample rate " + std::to_string(o.sampleRate) + " is outside " +
                   std::to_string(MIN_RENDER_RATE) + " to " + std::to_string(MAX_RENDER_RATE));
    }
    // The sequencer's tempo factor is a 32-bit product of the rate and the tempo.
    const uint64_t perHundredth = static_cast<uint64_t>(o.sampleRate) / 100;
    // It also counts the samples of each interval between events in 32 bits.
    const unsigned __int128 samples = static_cast<unsigned __int128>(info.longestInterval) *
                                      perHundredth / (10000ull * info.ticksPerQuarter);
    if (samples > UINT32_MAX) {
        char apart[32];
        std::snprintf(apart, sizeof apart, "%.1f",
                      static_cast<double>(samples) / o.sampleRate / 3600.0);
        failAt(name, 0,
               std::string("two events lie ") + apart +
                   " hours apart, more than the sequencer can time at " +
                   std::to_string(o.sampleRate) + " Hz");
    }
    for (const TempoEvent& t : info.timing) {
        if (perHundredth * t.microsPerQuarter > UINT32_MAX) {
            failAt(name, 0,
                   "tempo of " + std::to_string(t.microsPerQuarter) +
                       " us per quarter is too slow for " + std::to_string(o.sampleRate) + " Hz");
        }
    }
}

// Silent frames at the end of the block; those before it count on when the whole block is silent.
uint64_t trailingSilence(const float* block, size_t frames, uint64_t before) {
    for (size_t i = frames; i-- > 0;) {
        const bool silent =
            std::fabs(block[2 * i]) < SILENCE_LEVEL && std::fabs(block[2 * i + 1]) < SILENCE_LEVEL;
        if (!silent) return frames - 1 - i;
    }
    return before + frames;
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string hours(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f s (%.1f hours)", seconds, seconds / 3600.0);
    return text;
}

// Frames to render, or 0 for "until the song has ended"; refuses lengths that cannot be honoured.
uint64_t frameLimit(const RenderOptions& o, double songSeconds, const std::string& name) {
    const double rate = o.sampleRate;
    if (o.seconds != 0.0) {
        if (!std::isfinite(o.seconds) || o.seconds < 0.0)
            failAt(name, 0, "the render length must be a positive number of seconds");
        const double frames = std::round(o.seconds * rate);
        if (frames < 1.0) {
            failAt(name, 0,
                   "a render of " + number(o.seconds) + " s is shorter than one frame at " +
                       std::to_string(o.sampleRate) + " Hz");
        }
        if (o.maxFrames != 0 && frames > static_cast<double>(o.maxFrames)) {
            failAt(name, 0,
                   "a render of " + hours(o.seconds) + " is more than a WAV file holds: at most " +
                       hours(static_cast<double>(o.maxFrames) / rate) + " at " +
                       std::to_string(o.sampleRate) + " Hz");
        }
        return static_cast<uint64_t>(frames);
    }
    if (songSeconds > MAX_UNASKED_RENDER_SECONDS) {
        failAt(name, 0,
               "the song lasts " + hours(songSeconds) +
                   "; renders longer than 24 hours must ask for their length with --seconds");
    }
    if (o.maxFrames != 0 && (songSeconds + 1.0) * rate > static_cast<double>(o.maxFrames)) {
        failAt(name, 0,
               "the song lasts " + hours(songSeconds) + ", more than a WAV file holds: at most " +
                   hours(static_cast<double>(o.maxFrames) / rate) + " at " +
                   std::to_string(o.sampleRate) + " Hz; ask for less with --seconds");
    }
    return 0;
}

}  // namespace

RenderStats renderSong(const uint8_t* image, size_t length, const std::string& name,
                       const RenderOptions& o, const RenderSink& sink) {
    const SongInfo info = describeSong(image, length, name);
    checkRenderable(info, name, o);
    if (o.startMs < 0) failAt(name, 0, "the start time must not be negative");
    const double end = std::max(
        info.lengthSeconds, tickSeconds(info, std::max(info.songLengthTicks, info.lastEventTick)));
    if (o.startMs > 0 && o.startMs / 1000.0 > end) {
        char text[160];
        std::snprintf(text, sizeof text, "the start at %.3f s lies beyond the song's end at %.3f s",
                      o.startMs / 1000.0, end);
        failAt(name, 0, text);
    }
    RenderStats stats;
    stats.songSeconds = std::max(0.0, info.lengthSeconds - o.startMs / 1000.0);
    const uint64_t limit = frameLimit(o, stats.songSeconds, name);

    returnFreedMemory();
    const auto started = std::chrono::steady_clock::now();
    const bool replay = o.tape != nullptr && o.tape->replays();
    std::unique_ptr<SongPlayback> player;
    if (replay) {
        player = o.tape->takePlayer();
    } else {
        player = std::make_unique<SongPlayback>(1000);
        player->engine().fixSeed(o.seed);
        char reason[512];
        if (!player->open(image, length, static_cast<uint32_t>(o.sampleRate), reason,
                          sizeof reason)) {
            failAt(name, 0, std::string("the player refused the image: ") + reason);
        }
        player->play(o.startMs);
    }

    const uint64_t tailLimit = static_cast<uint64_t>(MAX_TAIL_SECONDS * o.sampleRate);
    const double expected = o.seconds > 0.0 ? o.seconds : stats.songSeconds + 1.0;
    LoudnessMeter meter(o.sampleRate);
    uint64_t clipped = 0;
    // Measuring and the sink take the second core while the next blocks render.
    BlockWorker worker(BLOCK_FRAMES * 2, QUEUED_BLOCKS, [&](const float* block, size_t frames) {
        meter.add(block, frames);
        clipped += countClampedSamples(block, 2 * frames);
        sink(block, frames);
    });
    uint64_t silentFrames = 0;
    uint64_t endedFrames = 0;
    for (;;) {
        size_t frames = BLOCK_FRAMES;
        if (limit != 0) {
            if (stats.frames >= limit) break;
            frames = static_cast<size_t>(std::min<uint64_t>(frames, limit - stats.frames));
        } else if (o.maxFrames != 0 && stats.frames + frames > o.maxFrames) {
            // The song's tail outlasted what the output can hold.
            failAt(name, 0,
                   "the render outgrew what a WAV file holds: " +
                       hours(static_cast<double>(o.maxFrames) / o.sampleRate));
        }
        float* block = worker.acquire();
        bool playing = false;
        if (!replay || !o.tape->next(block, frames, playing)) {
            player->render(block, static_cast<int32_t>(frames), false);
            playing = player->isPlaying();
            if (o.tape != nullptr && !replay)
                o.tape->record(block, frames, playing, player->engine().nonFiniteFrames());
        }
        if (const float gain = o.gain; gain != 1.0f) {
            for (size_t i = 0; i < 2 * frames; ++i) block[i] *= gain;
        }
        silentFrames = trailingSilence(block, frames, silentFrames);
        worker.submit(frames);
        stats.frames += frames;
        if (o.progress) showProgress(static_cast<double>(stats.frames) / o.sampleRate, expected);
        if (limit == 0 && !playing) {
            endedFrames += frames;
            if (silentFrames >= static_cast<uint64_t>(o.sampleRate) || endedFrames >= tailLimit)
                break;
        }
    }
    worker.finish();
    stats.clippedSamples = clipped;
    if (o.progress) std::fprintf(stderr, "\n");
    stats.nonFiniteFrames = replay && !o.tape->ranOut() ? o.tape->nonFiniteFrames()
                                                        : player->engine().nonFiniteFrames();
    if (stats.nonFiniteFrames != 0) {
        std::fprintf(stderr, "warning: %s: %llu frames were not finite and became silence\n",
                     name.c_str(), static_cast<unsigned long long>(stats.nonFiniteFrames));
    }
    if (o.tape != nullptr && !replay) {
        o.tape->keep(std::move(player));
    } else {
        player->close();
    }
    stats.loudnessLufs = meter.integratedLufs();
    stats.truePeakDb = meter.truePeakDb();
    stats.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return stats;
}

RenderStats renderSongToFile(const uint8_t* image, size_t length, const std::string& name,
                             const std::string& outPath, AudioFormat format,
                             const RenderOptions& o) {
    checkAudioFormat(format, o.floatOutput, o.sampleRate, outPath);
    RenderOptions bounded = o;
    if (audioFormatInfo(format).needsSeeking) {
        // WAV and AIFF sizes are 32-bit byte counts; keep room for the header chunks.
        const uint64_t frameBytes = o.floatOutput ? 8 : 4;
        bounded.maxFrames = (UINT32_MAX - 4096) / frameBytes;
        if (o.maxFrames != 0) bounded.maxFrames = std::min(bounded.maxFrames, o.maxFrames);
    }
    RenderStats stats;
    writeOutput(outPath, [&](int fd) {
        AudioWriter writer(fd, format, o.sampleRate, o.floatOutput, outPath);
        stats = renderSong(image, length, name, bounded, [&](const float* samples, size_t frames) {
            writer.write(samples, frames);
        });
        writer.finish();
    });
    return stats;
}

}  // namespace kestrune
