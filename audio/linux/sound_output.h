// Streams the render callback's float frames to the sound device as 16-bit stereo PCM.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/linux/pcm_device.h"
#include "audio/stream_ring.h"

namespace kestrune {

class SoundOutput {
  public:
    SoundOutput() = default;
    ~SoundOutput() { close(); }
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
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    // Why the last init failed, or null.
    const char* lastError() const { return error_; }
    uint32_t ringFrames() const { return ringFrames_; }
    uint32_t recoveries() const { return recoveries_.load(std::memory_order_relaxed); }

    // One refill of what the device has played since the last pass.
    void pass();

  private:
    static void feederThread(SoundOutput* self);
    bool start(RenderCallback callback, void* user, PcmDevice* device, bool startThread);
    uint32_t framesPlayed();

    PcmDevice* device_ = nullptr;
    PcmDevice* ownedDevice_ = nullptr;
    RenderCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<float> outputScale_{32768.0f};
    std::atomic<bool> exit_{false};
    std::thread thread_;
    uint32_t ringFrames_ = 0;
    uint32_t writeFrame_ = 0;  // where the next refill lands in the ring
    StreamRing ring_;          // bytes produced and the last reported position
    std::atomic<uint32_t> recoveries_{0};
    const char* error_ = nullptr;

    std::recursive_mutex mutex_;
    // The auto-reset wake-up event.
    std::mutex eventMutex_;
    std::condition_variable eventCv_;
    bool eventSignalled_ = false;
    // Lets close wait a bounded time for the feeder to end.
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    bool done_ = true;

    float renderBuffer_[STREAM_BUFFER_FRAMES * 2] = {};
    int16_t pcmBuffer_[STREAM_BUFFER_FRAMES * 2] = {};
};

}  // namespace kestrune
