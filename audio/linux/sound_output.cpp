// Streams the render callback's float frames to the sound device as 16-bit stereo PCM.
#include "audio/linux/sound_output.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "audio/pcm_convert.h"

namespace kestrune {

namespace {

// Real-time scheduling when allowed, else the best the limits grant, else as is.
void raisePriority(pthread_t t) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(t, SCHED_FIFO, &param) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
        pthread_setschedparam(t, SCHED_FIFO, &param);
    }
}

// The monotonic clock, so that setting the wall clock neither stalls nor hurries the feeder.
timespec deadlineAfter(int ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    t.tv_sec += ms / 1000 + t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

}  // namespace

// Out of line on purpose: a constructor the compiler could evaluate would turn the
// static output into initialised data, all 192 KiB of it stored in the executable.
SoundOutput::SoundOutput() {
    static const pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    mutex_ = recursive;
}

SoundOutput::~SoundOutput() {
    close();
}

bool SoundOutput::init(RenderCallback callback, void* user, void* /*window*/) {
    close();
    if (abandoned_) {
        error_ = "the sound device is still held by a feeder thread that did not end";
        return false;
    }
    return start(callback, user, &alsa_, true);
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
        char line[128];
        const int n =
            std::snprintf(line, sizeof line,
                          "kestrune: the sound device granted a ring of %u frames instead of %u\n",
                          granted, STREAM_BUFFER_FRAMES);
        if (n > 0 && size_t(n) < sizeof line) {
            const ssize_t written = write(STDERR_FILENO, line, size_t(n));
            (void)written;
        }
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
    if (startThread && !startFeeder()) {
        error_ = "the feeder thread could not be started";
        close();
        return false;
    }
    return true;
}

bool SoundOutput::startFeeder() {
    done_ = false;
    if (pthread_create(&thread_, nullptr, feederThread, this) != 0) {
        done_ = true;
        return false;
    }
    threadStarted_ = true;
    raisePriority(thread_);
    return true;
}

void SoundOutput::close() {
    exit_.store(true);
    if (threadStarted_) {
        kick();
        const timespec deadline = deadlineAfter(CLOSE_WAIT_MS);
        pthread_mutex_lock(&eventMutex_);
        while (!done_ && pthread_cond_clockwait(&doneCv_, &eventMutex_, CLOCK_MONOTONIC,
                                                &deadline) != ETIMEDOUT) {
        }
        const bool ended = done_;
        pthread_mutex_unlock(&eventMutex_);
        threadStarted_ = false;
        if (ended) {
            pthread_join(thread_, nullptr);
        } else {
            // A feeder stuck in the device keeps it; leaving beats hanging.
            pthread_detach(thread_);
            abandoned_ = true;
            device_ = nullptr;
        }
    }
    if (device_) device_->close();
    device_ = nullptr;
}

void SoundOutput::kick() {
    pthread_mutex_lock(&eventMutex_);
    eventSignalled_ = true;
    pthread_cond_broadcast(&eventCv_);  // one waiter: the feeder
    pthread_mutex_unlock(&eventMutex_);
}

void SoundOutput::waitForKick() {
    const timespec deadline = deadlineAfter(FEEDER_WAKE_MS);
    pthread_mutex_lock(&eventMutex_);
    while (!eventSignalled_ && pthread_cond_clockwait(&eventCv_, &eventMutex_, CLOCK_MONOTONIC,
                                                      &deadline) != ETIMEDOUT) {
    }
    eventSignalled_ = false;
    pthread_mutex_unlock(&eventMutex_);
}

void* SoundOutput::feederThread(void* arg) {
    auto* self = static_cast<SoundOutput*>(arg);
    while (!self->exit_.load()) {
        self->waitForKick();
        if (self->exit_.load()) break;
        self->pass();
    }
    pthread_mutex_lock(&self->eventMutex_);
    self->done_ = true;
    pthread_cond_broadcast(&self->doneCv_);
    pthread_mutex_unlock(&self->eventMutex_);
    return nullptr;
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
    lock();
    if (device_) {
        // The ring counts the refill in whole granules of 8 frames.
        const uint32_t n = ring_.claim(framesPlayed() * 4) / 4;
        if (n > 0) {
            callback_(user_, renderBuffer_, static_cast<int32_t>(n));
            convertToPcm16(renderBuffer_, pcmBuffer_, n * 2,
                           outputScale_.load(std::memory_order_relaxed));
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
    }
    unlock();
}

int32_t SoundOutput::position() {
    lock();
    int32_t result = ring_.lastReportedPosition;
    if (device_) {
        const int32_t played = device_->played();
        if (played >= 0) result = ring_.position(static_cast<uint32_t>(played) * 4);
    }
    unlock();
    return result;
}

}  // namespace kestrune
