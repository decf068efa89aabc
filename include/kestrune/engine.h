// The synthesizer engine: one instance in memory the caller provides, fed MIDI bytes, rendered
// in blocks of float samples.
//
// Threading: an Engine is not safe to share. Every call on one instance must come from one thread
// at a time (the audio thread, or a setup thread while no audio runs). Calls that compute sound
// (init, setGlobals, sendMidi, render) run with round-to-nearest and every floating-point
// exception masked, and give the caller's floating-point environment back. No call allocates,
// locks or makes a system call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrune/engine_limits.h"

namespace kestrune {

// What the level meters follow: the peak with a slow decay, or the mean power of each frame.
enum class MeterMode : int32_t { Peak = 0, Power = 1 };

class Engine {
  public:
    // The workspace (ENGINE_WORKSPACE_BYTES bytes) must be aligned to this many bytes.
    static constexpr std::size_t WORKSPACE_ALIGNMENT = 64;

    // Uses workspace (ENGINE_WORKSPACE_BYTES bytes, zero-filled before the first call, owned by the
    // caller and outliving this handle) for the instance. Nothing is set up until init.
    explicit Engine(void* workspace) : instance_(workspace) {}

    // Silences everything and reads the song's patch map (the block stays the caller's and must
    // outlive the engine's use). sampleRate in Hz, 1 to MAX_SAMPLE_RATE.
    void init(const uint8_t* patchMap, int32_t sampleRate);
    // The song-wide effect bytes (22 of them: reverb, delay, compressor, cuts).
    void setGlobals(const uint8_t* globals);
    // The song's 256 speech text slots; the pointers must outlive the engine's use.
    void setSpeechTexts(const char* const* texts);
    // Runs one block of MIDI channel messages (running status allowed), ended by MESSAGE_END.
    void sendMidi(const uint8_t* bytes);
    // Renders frames of stereo samples (full scale is 1.0). With right null, interleaved into
    // left (2 x frames floats); otherwise left and right get frames floats each. add: add to
    // what the buffers hold instead of replacing it.
    void render(float* left, int32_t frames, float* right, bool add);
    // Makes the LFOs' sample-and-hold seeds repeatable from seed; survives init.
    void fixSeed(uint32_t seed);

    // The level meters cost time on every frame, so they run only once switched on (off at
    // first; survives init). Readings are linear sample values, full scale 1.0.
    void setMetersEnabled(bool on);
    void setMeterMode(MeterMode mode);
    void channelMeter(int channel, float* left, float* right) const;
    void masterMeter(float* left, float* right) const;
    // Sounding voices per channel in counts[0..15], their total in counts[16].
    void voiceCounts(int32_t counts[CHANNEL_COUNT + 1]) const;
    // The program each channel plays.
    void programs(int32_t programs[CHANNEL_COUNT]) const;
    // Frames whose output was not finite and went out as silence since the workspace was
    // zero-filled.
    uint32_t nonFiniteFrames() const;

  private:
    void* instance_;
};

}  // namespace kestrune
