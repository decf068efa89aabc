// Streams the render callback's float frames to the sound device as 16-bit stereo PCM.
#include "audio/linux/sound_output.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "audio/linux/alsa_device.h"
#include "audio/pcm_convert.h"

namespace kestrune {

namespace {
// Real-time scheduling when allowed, else the best the limits grant, else as is.
void raisePriority(std::thread& t) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(t.native_handle(), SCHED_FIFO, &param) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
        if (pthread_setschedparam(t.native_handle(), SCHED_FIFO, &param) == 0) return;
    }
}
}  // namespace

bool SoundOutput::init(RenderCallback callback, void* user, void* /*window*/) {
    close();
    ownedDevice_ = new AlsaDevice();
    return start(callback, user, ownedDevice_, true);
}

bool SoundOutput::init(RenderCallback callback, void* user, PcmDevice* device, bool startThread) {
    close();
    return start(callback, user, device, startThread);
}

bool SoundOutput::start(RenderCallback callback, void* user, PcmDevice* device, bool startThread) {
    callback_ = callback;
    user_ = user;
    device_ = device;
    error_ = nullptr;
    exit_.store(false);
    eventSignalled_ = false;
    writeFrame_ = 0;
    recoveries_.store(0);

    const char* why = "the sound device could not be opened";
    uint32_t granted = device_->open(STREAM_BUFFER_FRAMES, &why);
    if (granted == 0) {
        error_ = why;
        close();
        return false;
    }
    if (granted != STREAM_BUFFER_FRAMES) {
        std::fprintf(stderr,
                     "kestrune: the sound device granted a ring of %u frames instead of %u\n",
                     granted, STREAM_BUFFER_FRAMES);
    }
    ringFrames_ = granted;
    if (!device_->start()) {
        error_ = "the sound device did not start playing";
        close();
        return false;
    }
    ring_.reset();
    ring_.totalBytes = ring_.lastReportedPosition = -static_cast<int32_t>(ringFrames_ * 4);
    outputScale_.store(32768.0f);
    if (startThread) {
        done_ = false;
        thread_ = std::thread(feederThread, this);
        raisePriority(thread_);
    }
    return true;
}

void SoundOutput::close() {
    exit_.store(true);
    if (thread_.joinable()) {
        kick();
        std::unique_lock<std::mutex> guard(doneMutex_);
        bool ended = doneCv_.wait_for(guard, std::chrono::milliseconds(CLOSE_WAIT_MS),
                                      [this] { return done_; });
        guard.unlock();
        if (ended) {
            thread_.join();
        } else {
            // A feeder stuck in the device keeps it; leaving beats hanging.
            thread_.detach();
            device_ = nullptr;
            ownedDevice_ = nullptr;
        }
    }
    if (device_) device_->close();
    delete ownedDevice_;
    ownedDevice_ = nullptr;
    device_ = nullptr;
}

void SoundOutput::kick() {
    {
        std::lock_guard<std::mutex> guard(eventMutex_);
        eventSignalled_ = true;
    }
    eventCv_.notify_one();
}

void SoundOutput::feederThread(SoundOutput* self) {
    while (!self->exit_.load()) {
        {
            std::unique_lock<std::mutex> guard(self->eventMutex_);
            self->eventCv_.wait_for(guard, std::chrono::milliseconds(FEEDER_WAKE_MS),
                                    [self] { return self->eventSignalled_; });
            self->eventSignalled_ = false;
        }
        if (self->exit_.load()) break;
        self->pass();
    }
    {
        std::lock_guard<std::mutex> guard(self->doneMutex_);
        self->done_ = true;
    }
    self->doneCv_.notify_all();
}

// Frames played since the last pass, at most one callback's worth; a lost
// device is brought back and asked again, as a lost buffer is restored and retried.
uint32_t SoundOutput::framesPlayed() {
    int32_t played = device_->played();
    if (played < 0) {
        recoveries_.fetch_add(1, std::memory_order_relaxed);
        if (!device_->recover(played)) return 0;
        writeFrame_ = 0;
        played = device_->played();
        if (played < 0) return 0;
    }
    const uint32_t most = STREAM_BUFFER_FRAMES - 8;  // the callback's largest request
    return static_cast<uint32_t>(played) < most ? static_cast<uint32_t>(played) : most;
}

void SoundOutput::pass() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!device_) return;
    // The ring counts the refill in whole granules of 8 frames.
    const uint32_t n = ring_.claim(framesPlayed() * 4) / 4;
    if (n == 0) return;
    callback_(user_, renderBuffer_, static_cast<int32_t>(n));
    convertToPcm16(renderBuffer_, pcmBuffer_, n * 2, outputScale_.load(std::memory_order_relaxed));
    // Two regions when the refill crosses the end of the ring, first region first.
    uint32_t first = ringFrames_ - writeFrame_;
    if (first > n) first = n;
    bool ok = device_->write(pcmBuffer_, first);
    if (ok && n > first) ok = device_->write(pcmBuffer_ + first * 2, n - first);
    writeFrame_ = (writeFrame_ + n) % ringFrames_;
    if (!ok) {
        // The frames stay counted; their audio is dropped.
        recoveries_.fetch_add(1, std::memory_order_relaxed);
        if (device_->recover(-1)) writeFrame_ = 0;
    }
}

int32_t SoundOutput::position() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!device_) return ring_.lastReportedPosition;
    int32_t played = device_->played();
    if (played < 0) return ring_.lastReportedPosition;
    return ring_.position(static_cast<uint32_t>(played) * 4);
}

}  // namespace kestrune
