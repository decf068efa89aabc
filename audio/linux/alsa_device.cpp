// An ALSA playback device (the system's default unless named) as a looping 16-bit stereo ring.
#include "audio/linux/alsa_device.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace kestrune {

namespace {
constexpr unsigned SAMPLE_RATE = 44100;
constexpr uint32_t SILENCE_FRAMES = 1024;
char reason[384];
// The library's own account of a failed open, which it would otherwise print
// line by line on standard error.
char libraryMessage[192];

// The first message names the cause; the ones after it only trace the failure
// back up through the configuration.
void keepFirstLibraryMessage(const char*, int, const char*, int, const char* format, ...) {
    if (libraryMessage[0] != '\0') return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(libraryMessage, sizeof libraryMessage, format, args);
    va_end(args);
}

const char* describe(const char* what, int err) {
    if (libraryMessage[0] != '\0')
        std::snprintf(reason, sizeof reason, "%s: %s (%s)", what, snd_strerror(err),
                      libraryMessage);
    else
        std::snprintf(reason, sizeof reason, "%s: %s", what, snd_strerror(err));
    return reason;
}

// Holds the library's messages back while a device is being opened, so that a
// failure reaches the user as one line of ours.
struct LibraryMessagesHeld {
    LibraryMessagesHeld() {
        libraryMessage[0] = '\0';
        snd_lib_error_set_handler(keepFirstLibraryMessage);
    }
    ~LibraryMessagesHeld() { snd_lib_error_set_handler(nullptr); }
};
}  // namespace

uint32_t AlsaDevice::open(uint32_t ringFrames, const char** error) {
    close();
    const LibraryMessagesHeld held;
    // Non-blocking: the feeder only writes what the device has room for, and
    // a busy device must not hang start-up.
    int err = snd_pcm_open(&pcm_, name_, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm_ = nullptr;
        *error = describe("cannot open the ALSA device", err);
        return 0;
    }
    // The ring's length as a latency; the library takes a quarter of it as the period and
    // starts the stream once the ring is full, which start() makes it with silence.
    const unsigned latencyUs =
        static_cast<unsigned>((uint64_t(ringFrames) * 1000000u + SAMPLE_RATE - 1) / SAMPLE_RATE);
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    if ((err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                  SAMPLE_RATE, 1, latencyUs)) < 0 ||
        (err = snd_pcm_get_params(pcm_, &buffer, &period)) < 0) {
        *error = describe("the ALSA device refuses 44100 Hz 16-bit stereo", err);
        close();
        return 0;
    }
    ringFrames_ = static_cast<uint32_t>(buffer);
    return ringFrames_;
}

bool AlsaDevice::start() {
    if (!pcm_) return false;
    // Zeroed static storage rather than a constant, so it takes no room in the executable.
    static int16_t silence[SILENCE_FRAMES * 2];
    uint32_t left = ringFrames_;
    while (left > 0) {
        uint32_t chunk = left < SILENCE_FRAMES ? left : SILENCE_FRAMES;
        snd_pcm_sframes_t w = snd_pcm_writei(pcm_, silence, chunk);
        if (w == -EAGAIN) break;  // ring already full
        if (w < 0) return false;
        left -= static_cast<uint32_t>(w);
    }
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING && snd_pcm_start(pcm_) < 0) return false;
    return true;
}

int32_t AlsaDevice::played() {
    if (!pcm_) return -ENODEV;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) return static_cast<int32_t>(avail);
    // More room than the ring holds means the device ran dry.
    if (static_cast<uint32_t>(avail) > ringFrames_) return -EPIPE;
    return static_cast<int32_t>(avail);
}

bool AlsaDevice::write(const int16_t* frames, uint32_t count) {
    while (count > 0) {
        snd_pcm_sframes_t w = snd_pcm_writei(pcm_, frames, count);
        if (w == -EAGAIN) return true;  // no room left: drop the rest rather than block
        if (w < 0) return false;
        frames += w * 2;
        count -= static_cast<uint32_t>(w);
    }
    return true;
}

bool AlsaDevice::recover(int32_t error) {
    if (!pcm_) return false;
    int err = error < 0 ? error : -EPIPE;
    if (snd_pcm_recover(pcm_, err, 1) < 0 && snd_pcm_prepare(pcm_) < 0) return false;
    return start();
}

void AlsaDevice::close() {
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

namespace {
AlsaDevice namedDevice;
}  // namespace

PcmDevice* namedAlsaDevice(const char* name) {
    namedDevice.setName(name);
    return &namedDevice;
}

}  // namespace kestrune
