// The small device layer under the sound output: a looping ring of 16-bit stereo frames.
#pragma once

#include <cstdint>

namespace kestrune {

// A device that plays a ring of interleaved S16 stereo frames at 44100 Hz.
// The feeder asks how many frames have been played since its last write and
// refills exactly those, so the device never runs dry while the feeder runs.
class PcmDevice {
  public:
    // Opens the device and asks for a ring of `ringFrames`; returns the frames
    // actually granted, or 0 on failure with a reason in `error`.
    virtual uint32_t open(uint32_t ringFrames, const char** error) = 0;
    // Fills the whole ring with silence and starts it playing.
    virtual bool start() = 0;
    // Frames played since the last write (room to refill), or a negative
    // error code when the device was lost (underrun, suspend).
    virtual int32_t played() = 0;
    // Writes frames at the current write position of the ring; returns
    // false when the device was lost during the write.
    virtual bool write(const int16_t* frames, uint32_t count) = 0;
    // Brings a lost device back to the running state with a silent ring.
    virtual bool recover(int32_t error) = 0;
    virtual void close() = 0;

  protected:
    // Devices are never deleted through this interface, so the player links no deleting
    // destructor and with it no heap.
    ~PcmDevice() = default;
};

}  // namespace kestrune
