// Sequencer: plays a song image through the synthesizer, sending each event at its exact sample.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "kestrune/song_player.h"
#include "song/song_image.h"
#include "synth/synth_engine.h"

namespace kestrune {

inline constexpr size_t MESSAGE_BUFFER_BYTES = 4096;
inline constexpr uint32_t NO_TICK = 0xFFFFFFFFu;

// Watches the player's calls into the engine. Tests install one; the real
// player has none, so each call costs one null check.
struct EngineObserver {
    virtual ~EngineObserver() = default;
    virtual void onInit(const uint8_t* /*patchMap*/, int32_t /*sampleRate*/) {}
    virtual void onGlobals(const uint8_t* /*globalParams*/) {}
    virtual void onSpeechTexts(const char* const* /*texts*/) {}
    // bytes end with MESSAGE_END.
    virtual void onMidi(const uint8_t* /*bytes*/) {}
    // Called after the engine rendered frames into out.
    virtual void onRender(const float* /*out*/, int32_t /*frames*/, bool /*add*/) {}
};

struct StreamCursor {
    const uint8_t* cursor;  // the next event's byte in plane 0
    uint32_t index;         // index of the next event
    uint32_t nextTick;
    uint8_t value[2];  // running value bytes
};

struct SongPlayer {
    // The engine instance lives here, at the start of the player.
    alignas(Engine::WORKSPACE_ALIGNMENT) unsigned char workspace[ENGINE_WORKSPACE_BYTES];
    int32_t timeUnitsPerSecond = 0;
    std::atomic<int32_t> openFlag{0};
    ImageLayout layout{};  // header values, block and stream locations, speech text slots
    uint32_t tickDivisor = 0;
    std::atomic<PlayState> state{PlayState::Stopped};
    uint32_t currentTick = 0;
    uint32_t nextTick = 0;
    uint32_t nextTimingTick = 0;
    uint32_t timingIndex = 0;
    uint32_t tempoFactor = 0;
    uint32_t signature[3] = {};
    StreamCursor cursors[CHANNEL_COUNT][CHANNEL_STREAMS] = {};
    uint32_t samplesToNextEvent = 0;
    uint32_t sampleRemainder = 0;
    uint32_t sampleRate = 0;
    uint8_t messageBuffer[MESSAGE_BUFFER_BYTES] = {};
    // The engine reads 22 bytes; a shorter GlobalParams block is zero-padded here.
    uint8_t globalParams[GLOBAL_PARAM_COUNT] = {};
    float volume = 0.0f;
    std::atomic<float> fadeStep{0.0f};
    EngineObserver* observer = nullptr;
    size_t messageLength = 0;  // bytes written by the current pass
    uint8_t lastStatus = 0;    // 0: no status written yet in this buffer

    explicit SongPlayer(int32_t unitsPerSecond);
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    SynthEngine& engine() { return *std::launder(reinterpret_cast<SynthEngine*>(workspace)); }

    // Checks and opens image (length bytes). On failure the player stays
    // closed and, if error is not null, it says why.
    // Sample rates above MAX_SAMPLE_RATE are refused.
    bool open(const uint8_t* image, size_t length, uint32_t rate, ImageError* error = nullptr);
    void close();
    void play(int32_t startTime);
    void stop(int32_t fadeTime);
    // frames x 2 interleaved floats; add true adds to the buffer's contents.
    void render(float* buffer, int32_t frames, bool add);

    bool isOpen() const { return openFlag.load() != 0; }
    PlayState playState() const { return state.load(); }

    void rewind();
    void tick();
    uint32_t ticksToSamples();

    // Helpers of tick and render.
    void sendMessages();
    void reserveMessage(size_t bytes);
    void renderEngine(float* out, int32_t frames, bool add);
};

}  // namespace kestrune
