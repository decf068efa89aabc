// Streams the render callback's float frames to DirectSound as 16-bit stereo PCM.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <atomic>
#include <cstdint>

#include "audio/stream_ring.h"

struct IUnknown;
struct IDirectSound;
struct IDirectSoundBuffer;

namespace kestrune {

// DirectSoundCreate's shape, so tests can hand the output a device of their own.
using DirectSoundFactory = HRESULT(WINAPI*)(const GUID* device, IDirectSound** out,
                                            IUnknown* outer);

// One per process, in static storage. A feeder thread keeps a looping
// 65536-byte buffer refilled with exactly what the device has played. The
// fields have no initializers on purpose: static storage starts zeroed, and
// initializers would move the 128 KiB block into the executable's data.
struct SoundOutput {
    IDirectSoundBuffer* streamBuffer;
    IDirectSoundBuffer* primaryBuffer;
    IDirectSound* device;
    RenderCallback callback;
    void* userPointer;
    std::atomic<float> outputScale;
    std::atomic<int32_t> exitFlag;
    HANDLE threadHandle;
    void* region1;
    DWORD region1Bytes;
    void* region2;
    DWORD region2Bytes;
    DWORD playCursor;
    StreamRing ring;  // last write position, total bytes, last reported position
    DWORD threadId;
    HANDLE wakeEvent;
    CRITICAL_SECTION criticalSection;
    bool sectionCreated;
    DWORD queryPlayCursor;
    WAVEFORMATEX waveFormat;
    const char* error;  // why the last init failed, or null
    float renderBuffer[STREAM_BUFFER_FRAMES * 2];

    // Where init gets its device; DirectSoundCreate unless a test replaces it.
    static DirectSoundFactory createDevice;

    // The window handle (an HWND, may be null) becomes the window of the
    // device's cooperative level.
    bool init(RenderCallback renderCallback, void* user, void* window);
    void close();
    int32_t position();
    void setVolume(float volume) {
        outputScale.store(volume * 32768.0f, std::memory_order_relaxed);
    }
    void kick();
    void lock();
    void unlock();
    // One refill of what the device has played since the last pass.
    void pass();
    const char* lastError() const { return error; }

  private:
    // Undoes what init created and records why it failed.
    bool fail(const char* why);
};

}  // namespace kestrune
