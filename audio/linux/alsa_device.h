// An ALSA playback device (the system's default unless named) as a looping 16-bit stereo ring.
#pragma once

#include "audio/linux/pcm_device.h"

struct _snd_pcm;

namespace kestrune {

// Closed only by close(): a device left to a feeder stuck inside it must not be
// pulled from under that thread when the process ends.
class AlsaDevice final : public PcmDevice {
  public:
    uint32_t open(uint32_t ringFrames, const char** error) override;
    bool start() override;
    int32_t played() override;
    bool write(const int16_t* frames, uint32_t count) override;
    bool recover(int32_t error) override;
    void close() override;
    // An ALSA device name other than "default"; name must outlive the device's opening.
    void setName(const char* name) { name_ = name; }

  private:
    const char* name_ = "default";
    _snd_pcm* pcm_ = nullptr;
    uint32_t ringFrames_ = 0;
};

// One device of the given ALSA name (it must outlive the device's opening) for a host that picks
// its device. It lives as long as the process: a feeder stuck inside it may outlast its output.
PcmDevice* namedAlsaDevice(const char* name);

}  // namespace kestrune
