// Streams the render callback's float frames to DirectSound as 16-bit stereo PCM.
#include "audio/win32/sound_output.h"

#include <dsound.h>

#include <algorithm>

#include "audio/pcm_convert.h"

namespace kestrune {

namespace {

constexpr DWORD STREAM_FLAGS = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
static_assert(STREAM_FLAGS == 0x18000);
// The descriptions are the short, first-version layout: 20 bytes in a 32-bit
// program, 24 in a 64-bit one, where the device refuses any other short size.
constexpr DWORD DESCRIPTION_BYTES = sizeof(DSBUFFERDESC1);
// After a lost buffer is restored the pass starts over; a device that keeps
// losing it ends the pass, and the next wake-up tries again.
constexpr int LOST_BUFFER_RETRIES = 4;

// The feeder thread takes no argument; it serves the one output of the process.
SoundOutput* feeding = nullptr;

DWORD WINAPI feederThread(LPVOID) {
    SoundOutput& out = *feeding;
    while (out.exitFlag.load() == 0) {
        WaitForSingleObject(out.wakeEvent, FEEDER_WAKE_MS);
        out.pass();
    }
    return 0;
}

void convertRegion(void* region, DWORD bytes, const float* samples, float scale) {
    convertToPcm16(samples, static_cast<int16_t*>(region), bytes / 2, scale);
}

}  // namespace

DirectSoundFactory SoundOutput::createDevice = DirectSoundCreate;

bool SoundOutput::init(RenderCallback renderCallback, void* user, void* window) {
    // A second init replaces the running output rather than orphaning its thread.
    close();
    streamBuffer = nullptr;
    primaryBuffer = nullptr;
    device = nullptr;
    outputScale.store(0.0f);
    exitFlag.store(0);
    threadHandle = nullptr;
    region1 = region2 = nullptr;
    region1Bytes = region2Bytes = 0;
    playCursor = 0;
    ring.reset();
    threadId = 0;
    wakeEvent = nullptr;
    sectionCreated = false;
    queryPlayCursor = 0;
    waveFormat = WAVEFORMATEX{};
    error = nullptr;
    std::fill(std::begin(renderBuffer), std::end(renderBuffer), 0.0f);
    callback = renderCallback;
    userPointer = user;

    if (createDevice(nullptr, &device, nullptr) != DS_OK || !device) {
        device = nullptr;
        return fail("DirectSoundCreate found no sound device");
    }
    if (device->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY) != DS_OK)
        return fail("the sound device refused the cooperative level");
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    DSBUFFERDESC primaryDesc{};
    primaryDesc.dwSize = DESCRIPTION_BYTES;
    primaryDesc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    DSBUFFERDESC streamDesc{};
    streamDesc.dwSize = DESCRIPTION_BYTES;
    streamDesc.dwFlags = STREAM_FLAGS;
    streamDesc.dwBufferBytes = STREAM_BUFFER_BYTES;
    streamDesc.lpwfxFormat = &format;
    if (device->CreateSoundBuffer(&primaryDesc, &primaryBuffer, nullptr) != DS_OK ||
        device->CreateSoundBuffer(&streamDesc, &streamBuffer, nullptr) != DS_OK)
        return fail("the sound device could not create its buffers");
    waveFormat = format;
    primaryBuffer->SetFormat(&waveFormat);  // the stream buffer carries its own format

    void* whole1 = nullptr;
    void* whole2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    if (streamBuffer->Lock(0, 0, &whole1, &bytes1, &whole2, &bytes2, DSBLOCK_ENTIREBUFFER) != DS_OK)
        return fail("the stream buffer could not be locked");
    if (whole1) ZeroMemory(whole1, bytes1);
    if (whole2) ZeroMemory(whole2, bytes2);
    if (streamBuffer->Unlock(whole1, bytes1, whole2, bytes2) != DS_OK)
        return fail("the stream buffer could not be unlocked");

    ring.totalBytes = ring.lastReportedPosition = -static_cast<int32_t>(STREAM_BUFFER_BYTES);

    wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&criticalSection);
    sectionCreated = true;
    if (streamBuffer->Play(0, 0, DSBPLAY_LOOPING) != DS_OK)
        return fail("the stream buffer would not play");
    outputScale.store(32768.0f);
    feeding = this;
    threadHandle = CreateThread(nullptr, 0, feederThread, nullptr, 0, &threadId);
    SetThreadPriority(threadHandle, THREAD_PRIORITY_HIGHEST);
    return true;
}

bool SoundOutput::fail(const char* why) {
    close();
    error = why;
    return false;
}

void SoundOutput::close() {
    exitFlag.store(1);
    if (threadHandle) {
        if (WaitForSingleObject(threadHandle, CLOSE_WAIT_MS) != WAIT_OBJECT_0) {
            // The feeder is stuck inside a pass and still uses the section and
            // the buffers; leave them to the process's end rather than pull
            // them from under it.
            return;
        }
        CloseHandle(threadHandle);
        threadHandle = nullptr;
    }
    if (wakeEvent) {
        CloseHandle(wakeEvent);
        wakeEvent = nullptr;
    }
    if (sectionCreated) {
        DeleteCriticalSection(&criticalSection);
        sectionCreated = false;
    }
    if (streamBuffer) {
        streamBuffer->Release();
        streamBuffer = nullptr;
    }
    if (primaryBuffer) {
        primaryBuffer->Release();
        primaryBuffer = nullptr;
    }
    if (device) {
        device->Release();
        device = nullptr;
    }
}

void SoundOutput::pass() {
    region1 = region2 = nullptr;
    region1Bytes = region2Bytes = 0;
    EnterCriticalSection(&criticalSection);
    for (int attempt = 0; attempt <= LOST_BUFFER_RETRIES; ++attempt) {
        HRESULT result = streamBuffer->GetCurrentPosition(&playCursor, nullptr);
        if (result == DSERR_BUFFERLOST) {
            if (streamBuffer->Restore() != DS_OK) break;
            continue;
        }
        const uint32_t start = ring.lastWritePosition;
        const uint32_t n = ring.claim(ring.distance(playCursor));
        if (n == 0) break;
        result = streamBuffer->Lock(start, n, &region1, &region1Bytes, &region2, &region2Bytes, 0);
        if (result == DSERR_BUFFERLOST) {
            // The n bytes stay counted; their audio is not rendered.
            region1 = region2 = nullptr;
            region1Bytes = region2Bytes = 0;
            if (streamBuffer->Restore() != DS_OK) break;
            continue;
        }
        callback(userPointer, renderBuffer, static_cast<int32_t>(n / 4));
        const float scale = outputScale.load(std::memory_order_relaxed);
        DWORD converted = 0;
        if (region1) {
            convertRegion(region1, region1Bytes, renderBuffer, scale);
            converted = region1Bytes / 2;
        }
        if (region2) convertRegion(region2, region2Bytes, renderBuffer + converted, scale);
        streamBuffer->Unlock(region1, region1Bytes, region2, region2Bytes);
        break;
    }
    LeaveCriticalSection(&criticalSection);
}

int32_t SoundOutput::position() {
    if (!sectionCreated || !streamBuffer) return ring.lastReportedPosition;
    EnterCriticalSection(&criticalSection);
    streamBuffer->GetCurrentPosition(&queryPlayCursor, nullptr);
    const uint32_t played = ring.distance(queryPlayCursor);
    const int32_t result = ring.position(played);
    LeaveCriticalSection(&criticalSection);
    return result;
}

void SoundOutput::kick() {
    if (wakeEvent) SetEvent(wakeEvent);
}

void SoundOutput::lock() {
    if (sectionCreated) EnterCriticalSection(&criticalSection);
}

void SoundOutput::unlock() {
    if (sectionCreated) LeaveCriticalSection(&criticalSection);
}

}  // namespace kestrune
