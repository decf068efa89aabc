// Streams the render callback's float frames to the sound device as 16-bit stereo PCM.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "audio/linux/alsa_device.h"
#include "audio/linux/pcm_device.h"
#include "audio/stream_ring.h"

namespace kestrune {

// The feeder thread and its wake-up event are POSIX threads directly: the
// player then needs no C++ runtime library at all. Its locks are statically
// initialised and hold no resources, so nothing has to destroy them.
class SoundOutput {
  public:
    SoundOutput();
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Opens the system's default device. The window handle has no meaning on
    // this platform and is ignored.
    bool init(RenderCallback callback, void* user, void* window);
    // Runs on a device the caller owns (tests, other back ends). With
    // startThread false no feeder thread runs and the caller drives pass().
    bool init(RenderCallback callback, void* user, PcmDevice* device, bool startThread = true);
    void close();

    int32_t position();
    void setVolume(float volume) {
        outputScale_.store(volume * 32768.0f, std::memory_order_relaxed);
    }
    float outputScale() const { return outputScale_.load(std::memory_order_relaxed); }
    void kick();
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

    // Why the last init failed, or null.
    const char* lastError() const { return error_; }
    uint32_t ringFrames() const { return ringFrames_; }
    uint32_t recoveries() const { return recoveries_.load(std::memory_order_relaxed); }

    // One refill of what the device has played since the last pass.
    void pass();

  private:
    static void* feederThread(void* self);
    bool start(RenderCallback callback, void* user, PcmDevice* device, bool startThread);
    bool startFeeder();
    // Waits for a kick, at most one wake-up period; consumes the kick.
    void waitForKick();
    uint32_t framesPlayed();

    AlsaDevice alsa_;  // the system's device, when init opens it
    PcmDevice* device_ = nullptr;
    RenderCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<float> outputScale_{32768.0f};
    std::atomic<bool> exit_{false};
    pthread_t thread_{};
    bool threadStarted_ = false;
    // A feeder that did not end in time still uses its device and the lock.
    bool abandoned_ = false;
    uint32_t ringFrames_ = 0;
    uint32_t writeFrame_ = 0;  // where the next refill lands in the ring
    StreamRing ring_;          // bytes produced and the last reported position
    std::atomic<uint32_t> recoveries_{0};
    const char* error_ = nullptr;

    pthread_mutex_t mutex_;  // recursive, set up by the constructor: held for a whole pass
    // The auto-reset wake-up event and the feeder's end, under one small lock.
    pthread_mutex_t eventMutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t eventCv_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t doneCv_ = PTHREAD_COND_INITIALIZER;
    bool eventSignalled_ = false;
    bool done_ = true;

    float renderBuffer_[STREAM_BUFFER_FRAMES * 2] = {};
    int16_t pcmBuffer_[STREAM_BUFFER_FRAMES * 2] = {};
};

}  // namespace kestrune
