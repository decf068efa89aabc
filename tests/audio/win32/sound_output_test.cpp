// Tests of the DirectSound output against a device and buffers the test controls.
#include "audio/win32/sound_output.h"

#include <dsound.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Returned both by fake methods that the output is not expected to call and by any step a test
// tells to fail.
constexpr HRESULT FAILED_CALL = E_FAIL;

// Everything the fakes saw and what they are told to do, shared because the
// output reaches its device through a plain function pointer.
struct Script {
    HRESULT createResult = DS_OK;
    HRESULT cooperativeResult = DS_OK;
    HRESULT streamCreateResult = DS_OK;
    HRESULT wholeLockResult = DS_OK;
    HRESULT playResult = DS_OK;
    int lostPositions = 0;  // GetCurrentPosition answers DSERR_BUFFERLOST this often
    int lostLocks = 0;
    HRESULT restoreResult = DS_OK;

    HWND window = nullptr;
    DWORD cooperativeLevel = 0;
    std::vector<DSBUFFERDESC> descriptions;
    std::vector<WAVEFORMATEX> streamFormats;
    std::vector<WAVEFORMATEX> primaryFormats;
    std::vector<std::string> releases;
    std::vector<std::pair<DWORD, DWORD>> locks;  // offset, bytes of pass locks
    DWORD playFlags = 0;
    int restores = 0;
    // Atomic because GetCurrentPosition is reached from the feeder thread as well as from passes
    // run on the test thread.
    std::atomic<int> positionCalls{0};
};
// Points at the running test's Script, set in SetUp; FailedInitUndoesWhatItCreated swaps in a
// fresh one for each case and then points it back.
Script* script = nullptr;

// A buffer backed by a byte vector filled with 0xAB, so that bytes the output never wrote stand
// out from the silence and samples it did write.
struct FakeBuffer : IDirectSoundBuffer {
    const char* name;
    std::vector<uint8_t> memory;
    DWORD cursor = 0;

    FakeBuffer(const char* n, DWORD bytes) : name(n), memory(bytes, 0xAB) {}
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    // Neither AddRef nor Release frees anything, because the fakes live in the fixture. Release
    // only records the name, so tests can check the order of releases and that none is repeated.
    STDMETHOD_(ULONG, Release)() override {
        script->releases.push_back(name);
        return 0;
    }
    STDMETHOD(GetCaps)(LPDSBCAPS) override { return FAILED_CALL; }
    // Reports the same test-set cursor as both play and write position. Each scripted loss is used
    // up by one call.
    STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override {
        ++script->positionCalls;
        if (script->lostPositions > 0) {
            --script->lostPositions;
            return DSERR_BUFFERLOST;
        }
        if (play) *play = cursor;
        if (write) *write = cursor;
        return DS_OK;
    }
    STDMETHOD(GetFormat)(LPWAVEFORMATEX, DWORD, LPDWORD) override { return FAILED_CALL; }
    STDMETHOD(GetVolume)(LPLONG) override { return FAILED_CALL; }
    STDMETHOD(GetPan)(LPLONG) override { return FAILED_CALL; }
    STDMETHOD(GetFrequency)(LPDWORD) override { return FAILED_CALL; }
    STDMETHOD(GetStatus)(LPDWORD) override { return FAILED_CALL; }
    STDMETHOD(Initialize)(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return FAILED_CALL; }
    STDMETHOD(Lock)
    (DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2,
     DWORD flags) override {
        // A whole-buffer lock ignores the offset and byte count it was given and is not recorded
        // in locks, so locks holds only the refills made by passes.
        if (flags & DSBLOCK_ENTIREBUFFER) {
            if (script->wholeLockResult != DS_OK) return script->wholeLockResult;
            offset = 0;
            bytes = static_cast<DWORD>(memory.size());
        } else {
            // The lock is recorded before a scripted loss is applied, so a lost lock still shows
            // up in locks.
            script->locks.emplace_back(offset, bytes);
            if (script->lostLocks > 0) {
                --script->lostLocks;
                return DSERR_BUFFERLOST;
            }
        }
        // This splits a lock that runs past the end of the buffer into two regions. For example,
        // offset 65120 with 800 bytes gives 416 bytes at the end and 384 bytes from the start.
        const DWORD first = std::min<DWORD>(bytes, static_cast<DWORD>(memory.size()) - offset);
        *p1 = memory.data() + offset;
        *b1 = first;
        *p2 = bytes > first ? memory.data() : nullptr;
        *b2 = bytes - first;
        return DS_OK;
    }
    STDMETHOD(Play)(DWORD, DWORD, DWORD flags) override {
        script->playFlags = flags;
        return script->playResult;
    }
    STDMETHOD(SetCurrentPosition)(DWORD) override { return FAILED_CALL; }
    STDMETHOD(SetFormat)(LPCWAVEFORMATEX format) override {
        script->primaryFormats.push_back(*format);
        return DS_OK;
    }
    STDMETHOD(SetVolume)(LONG) override { return FAILED_CALL; }
    STDMETHOD(SetPan)(LONG) override { return FAILED_CALL; }
    STDMETHOD(SetFrequency)(DWORD) override { return FAILED_CALL; }
    STDMETHOD(Stop)() override { return FAILED_CALL; }
    STDMETHOD(Unlock)(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
    STDMETHOD(Restore)() override {
        ++script->restores;
        return script->restoreResult;
    }
};

struct FakeDevice : IDirectSound {
    // The primary buffer has no memory and only takes the format. Only the stream buffer holds
    // audio.
    FakeBuffer primary{"primary", 0};
    FakeBuffer stream{"stream", STREAM_BUFFER_BYTES};

    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override {
        script->releases.push_back("device");
        return 0;
    }
    STDMETHOD(CreateSoundBuffer)
    (LPCDSBUFFERDESC desc, LPLPDIRECTSOUNDBUFFER out, IUnknown*) override {
        // The description is recorded before it is checked, so even a refused call can be
        // inspected.
        script->descriptions.push_back(*desc);
        // As the real device does: only the two layouts of this build are known.
        if (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != sizeof(DSBUFFERDESC1))
            return DSERR_INVALIDPARAM;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            *out = &primary;
            return DS_OK;
        }
        // Only the stream buffer carries a format pointer, so it is read only on the non-primary
        // path.
        script->streamFormats.push_back(*desc->lpwfxFormat);
        if (script->streamCreateResult != DS_OK) return script->streamCreateResult;
        *out = &stream;
        return DS_OK;
    }
    STDMETHOD(GetCaps)(LPDSCAPS) override { return FAILED_CALL; }
    STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER, LPLPDIRECTSOUNDBUFFER) override {
        return FAILED_CALL;
    }
    STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) override {
        script->window = window;
        script->cooperativeLevel = level;
        return script->cooperativeResult;
    }
    STDMETHOD(Compact)() override { return FAILED_CALL; }
    STDMETHOD(GetSpeakerConfig)(LPDWORD) override { return FAILED_CALL; }
    STDMETHOD(SetSpeakerConfig)(DWORD) override { return FAILED_CALL; }
    STDMETHOD(Initialize)(LPCGUID) override { return FAILED_CALL; }
};
FakeDevice* device = nullptr;

HRESULT WINAPI createFakeDevice(const GUID* guid, IDirectSound** out, IUnknown* outer) {
    // Any other call shape fails here, which would make the output's init fail.
    if (guid || outer) return E_INVALIDARG;  // the default device, no outer object
    if (script->createResult != DS_OK) return script->createResult;
    *out = device;
    return DS_OK;
}

// The ramp 1, 2, 3, ... in 16-bit steps, so the test sees which frames went where.
struct Ramp {
    int calls = 0;
    int32_t lastFrames = 0;
    float next = 0.0f;
    // Each call writes frames * 2 interleaved values. At a scale of 32768, the value next / 32768
    // converts back to the integer next, so the n-th sample written since the last reset of next
    // reads as n.
    static void render(void* user, float* buffer, int32_t frames) {
        auto* self = static_cast<Ramp*>(user);
        ++self->calls;
        self->lastFrames = frames;
        for (int32_t i = 0; i < frames * 2; ++i) buffer[i] = ++self->next / 32768.0f;
    }
};

// The value is copied out with memcpy because an arbitrary byte offset need not be aligned for
// int16_t.
int16_t sampleAt(const FakeBuffer& buffer, DWORD byteOffset) {
    int16_t v;
    std::memcpy(&v, buffer.memory.data() + byteOffset, sizeof v);
    return v;
}

// A single output is shared by every test. TearDown closes it so that the next init starts from
// nothing.
SoundOutput output;  // one per process, as in the player

struct Win32SoundOutputTest : ::testing::Test {
    Script s;
    FakeDevice fake;
    Ramp ramp;
    // The fake only records this handle and compares it, so any non-null value will do.
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));

    void SetUp() override {
        script = &s;
        device = &fake;
        // Every device the output creates now comes from this test's fake.
        SoundOutput::createDevice = createFakeDevice;
    }
    void TearDown() override {
        output.close();
        // The real factory is put back so that later code is not left pointing at a fixture that
        // no longer exists.
        SoundOutput::createDevice = DirectSoundCreate;
    }
    // Moves the play cursor and runs one pass with the feeder thread shut out.
    void passAt(DWORD cursor) {
        // Holding the output's lock keeps the feeder thread from running a pass while the cursor
        // is moved and the pass runs.
        output.lock();
        fake.stream.cursor = cursor;
        output.pass();
        output.unlock();
    }
};

TEST_F(Win32SoundOutputTest, InitDescribesTheBuffersAndPlaysASilentLoop) {
    ASSERT_TRUE(output.init(&Ramp::render, &ramp, window));
    EXPECT_EQ(s.window, window);
    EXPECT_EQ(s.cooperativeLevel, static_cast<DWORD>(DSSCL_PRIORITY));
    ASSERT_EQ(s.descriptions.size(), 2u);
    const DSBUFFERDESC& primary = s.descriptions[0];
    EXPECT_EQ(primary.dwSize, sizeof(DSBUFFERDESC1));  // 20 in a 32-bit build
    EXPECT_EQ(primary.dwFlags, 1u);
    EXPECT_EQ(primary.dwBufferBytes, 0u);
    EXPECT_EQ(primary.lpwfxFormat, nullptr);
    const DSBUFFERDESC& stream = s.descriptions[1];
    EXPECT_EQ(stream.dwSize, sizeof(DSBUFFERDESC1));
    EXPECT_EQ(stream.dwFlags, 0x18000u);
    EXPECT_EQ(stream.dwBufferBytes, 65536u);
    ASSERT_EQ(s.primaryFormats.size(), 1u);
    for (const WAVEFORMATEX& f : {s.streamFormats.at(0), s.primaryFormats[0]}) {
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 44100u);
        // 44100 frames times 4 bytes per frame (2 channels of 16 bits) gives 176400 bytes per
        // second, which matches the block align of 4.
        EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
        EXPECT_EQ(f.nBlockAlign, 4);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.cbSize, 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(65536, 0), fake.stream.memory);
    EXPECT_EQ(s.playFlags, static_cast<DWORD>(DSBPLAY_LOOPING));
    EXPECT_EQ(GetThreadPriority(output.threadHandle), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(output.outputScale.load(), 32768.0f);
    // Nothing has been refilled yet, so the position is the full negative ring.
    EXPECT_EQ(output.position(), -65536);

    output.close();
    EXPECT_EQ(output.threadHandle, nullptr);
    EXPECT_EQ(s.releases, (std::vector<std::string>{"stream", "primary", "device"}));
    output.close();  // twice: nothing more is released
    EXPECT_EQ(s.releases.size(), 3u);
}

TEST_F(Win32SoundOutputTest, RefillsExactlyWhatWasPlayedInWholeGroupsOfEightFrames) {
    ASSERT_TRUE(output.init(&Ramp::render, &ramp, window));
    passAt(28);  // less than 32 bytes played
    EXPECT_EQ(ramp.calls, 0);
    // The 4020 bytes that were played round down to 4000, which is 125 groups of 32 bytes, or 1000
    // frames of 4 bytes.
    passAt(4000 + 20);
    ASSERT_EQ(ramp.calls, 1);
    EXPECT_EQ(ramp.lastFrames, 1000);
    ASSERT_EQ(s.locks.size(), 1u);
    EXPECT_EQ(s.locks[0], std::make_pair(DWORD{0}, DWORD{4000}));
    EXPECT_EQ(sampleAt(fake.stream, 0), 1);
    // 4000 bytes hold 2000 samples, so the last sample written is the ramp's 2000th value.
    EXPECT_EQ(sampleAt(fake.stream, 3998), 2000);
    EXPECT_EQ(sampleAt(fake.stream, 4000), 0);  // past the refill: still silence
    output.lock();
    fake.stream.cursor = 4040;
    EXPECT_EQ(output.position(), -65536 + 4000 + 40);
    output.unlock();
}

TEST_F(Win32SoundOutputTest, RefillAcrossTheEndFillsBothRegionsInOrder) {
    ASSERT_TRUE(output.init(&Ramp::render, &ramp, window));
    // 65120 is a multiple of 32, so the first pass leaves the write position exactly 416 bytes
    // before the end of the ring.
    passAt(65536 - 416);
    ramp.next = 0.0f;
    // The distance is 416 + 384 = 800 bytes, or 200 frames. The first 208 samples go at the end of
    // the ring and samples 209 to 400 go at its start.
    passAt(384);
    ASSERT_EQ(s.locks.size(), 2u);
    EXPECT_EQ(s.locks[1], std::make_pair(DWORD{65536 - 416}, DWORD{800}));
    EXPECT_EQ(ramp.lastFrames, 200);
    EXPECT_EQ(sampleAt(fake.stream, 65536 - 416), 1);
    EXPECT_EQ(sampleAt(fake.stream, 65534), 208);
    EXPECT_EQ(sampleAt(fake.stream, 0), 209);
    EXPECT_EQ(sampleAt(fake.stream, 382), 400);
}

TEST_F(Win32SoundOutputTest, ConvertsWithTheVolumeAndClampsAt32600) {
    ASSERT_TRUE(output.init(
        [](void*, float* buffer, int32_t frames) {
            // At scale 32768, values of ±1 and ±2 overflow and are clamped to ±32600, 0.5 gives
            // 16384, 0.25 gives 8192, and 2.5 / 32768 gives 2.
            const float values[8] = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f, 0.25f, 2.5f / 32768.0f, 0};
            for (int32_t i = 0; i < frames * 2; ++i) buffer[i] = values[i % 8];
        },
        nullptr, window));
    passAt(32);
    const int16_t full[8] = {32600, -32600, 32600, -32600, 16384, 8192, 2, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sampleAt(fake.stream, i * 2), full[i]) << i;
    output.setVolume(0.5f);
    EXPECT_EQ(output.outputScale.load(), 16384.0f);
    // The write position is now 32, so this 32-byte refill starts at offset 32. At half volume, ±1
    // no longer reaches the clamp, but ±2 still does, and 1.25 gives 1.
    passAt(64);
    const int16_t half[8] = {16384, -16384, 32600, -32600, 8192, 4096, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sampleAt(fake.stream, 32 + i * 2), half[i]) << i;
}

TEST_F(Win32SoundOutputTest, LostBufferIsRestoredAndThePassRetried) {
    ASSERT_TRUE(output.init(&Ramp::render, &ramp, window));
    s.lostPositions = 1;
    // The first position query is lost, the buffer is restored, and the retry refills 320 bytes,
    // which is 80 frames.
    passAt(320);
    EXPECT_EQ(s.restores, 1);
    EXPECT_EQ(ramp.calls, 1);
    EXPECT_EQ(ramp.lastFrames, 80);

    // A lost lock: the bytes stay counted but are not rendered.
    s.lostLocks = 1;
    passAt(640);
    EXPECT_EQ(s.restores, 2);
    EXPECT_EQ(ramp.calls, 1);
    output.lock();
    // The position counts all 640 bytes, even though the second 320 were never rendered.
    EXPECT_EQ(output.position(), -65536 + 640);
    output.unlock();
    passAt(672);
    // The next refill starts at 640, so the region whose lock was lost is not rendered later.
    EXPECT_EQ(s.locks.back(), std::make_pair(DWORD{640}, DWORD{32}));
    EXPECT_EQ(ramp.calls, 2);
}

TEST_F(Win32SoundOutputTest, ABufferThatCannotBeRestoredEndsThePass) {
    ASSERT_TRUE(output.init(&Ramp::render, &ramp, window));
    // This is enough losses that every retry would fail again.
    s.lostPositions = 1000000;
    s.restoreResult = DSERR_BUFFERLOST;
    passAt(320);  // returns rather than spinning with the section held
    // A single failed restore ends the pass, and nothing is rendered.
    EXPECT_EQ(s.restores, 1);
    EXPECT_EQ(ramp.calls, 0);
    s.lostPositions = 0;
    s.restoreResult = DS_OK;
    passAt(320);
    EXPECT_EQ(ramp.calls, 1);
}

TEST_F(Win32SoundOutputTest, FeederThreadRefillsWhenKicked) {
    ASSERT_TRUE(output.init(&Ramp::render, &ramp, window));
    output.lock();
    fake.stream.cursor = 2048;
    output.unlock();
    output.kick();
    int calls = 0;
    // Polls for up to about two seconds, reading calls under the output's lock.
    for (int i = 0; i < 400 && calls == 0; ++i) {
        Sleep(5);
        output.lock();
        calls = ramp.calls;
        output.unlock();
    }
    EXPECT_EQ(calls, 1);
    // A cursor at 2048 bytes gives 512 frames.
    EXPECT_EQ(ramp.lastFrames, 512);
    output.close();
    EXPECT_EQ(output.threadHandle, nullptr);
}

TEST_F(Win32SoundOutputTest, FailedInitUndoesWhatItCreated) {
    const struct {
        const char* name;
        HRESULT Script::*step;
        std::vector<std::string> released;
    } cases[] = {
        {"no device", &Script::createResult, {}},
        {"cooperative level", &Script::cooperativeResult, {"device"}},
        {"stream buffer", &Script::streamCreateResult, {"primary", "device"}},
        {"initial lock", &Script::wholeLockResult, {"stream", "primary", "device"}},
        {"play", &Script::playResult, {"stream", "primary", "device"}},
    };
    // Each case fails one step of init in turn. The expected releases are exactly what had been
    // created before the failing step, released in reverse order of creation.
    for (const auto& c : cases) {
        Script fresh;
        script = &fresh;
        fresh.*c.step = FAILED_CALL;
        EXPECT_FALSE(output.init(&Ramp::render, &ramp, window)) << c.name;
        EXPECT_NE(output.lastError(), nullptr) << c.name;
        EXPECT_EQ(output.threadHandle, nullptr) << c.name;
        EXPECT_EQ(fresh.releases, c.released) << c.name;
        // Closing after a failed init must not release anything a second time.
        output.close();
        EXPECT_EQ(fresh.releases, c.released) << c.name;
        EXPECT_EQ(output.position(), -65536) << c.name;
    }
    script = &s;
}

TEST_F(Win32SoundOutputTest, CloseWaitsAtMostASecondForAStuckFeeder) {
    // The event is manual-reset and starts unsignalled. Both it and the counter are static so that
    // the captureless render lambda can reach them.
    static HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static std::atomic<int> entered{0};
    ASSERT_TRUE(output.init(
        [](void*, float* buffer, int32_t frames) {
            ++entered;
            WaitForSingleObject(release, INFINITE);
            std::fill(buffer, buffer + frames * 2, 0.0f);
        },
        nullptr, window));
    output.lock();
    // 64 bytes is two whole 32-byte groups, so the feeder's pass has something to render, and it
    // then blocks inside render.
    fake.stream.cursor = 64;  // the thread's next pass renders and sticks
    output.unlock();
    for (int i = 0; i < 400 && entered.load() == 0; ++i) Sleep(5);
    ASSERT_EQ(entered.load(), 1);
    const DWORD start = GetTickCount();
    output.close();
    const DWORD waited = GetTickCount() - start;
    // The close gives up after about a second. The upper bound only leaves room for a slow
    // machine.
    EXPECT_GE(waited, 900u);
    EXPECT_LT(waited, 5000u);
    // The stuck feeder still holds the buffers, so nothing was released under it.
    EXPECT_TRUE(s.releases.empty());
    SetEvent(release);
    // Once the render returns, the second close can end the thread and release the stream buffer,
    // the primary buffer and the device in that order.
    output.close();  // now the thread ends and the rest is released
    EXPECT_EQ(s.releases, (std::vector<std::string>{"stream", "primary", "device"}));
}

}  // namespace
}  // namespace kestrune
