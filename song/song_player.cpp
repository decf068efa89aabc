// Sequencer: plays a song image through the synthesizer, sending each event at its exact sample.
#include "song/song_player.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// Streams of a channel in the order one pass sends them.
constexpr int PASS_ORDER[CHANNEL_STREAMS] = {
    PROGRAM_STREAM,        CONTROLLER_STREAM,     CONTROLLER_STREAM + 1, CONTROLLER_STREAM + 2,
    CONTROLLER_STREAM + 3, CONTROLLER_STREAM + 4, CONTROLLER_STREAM + 5, CONTROLLER_STREAM + 6,
    PITCH_BEND_STREAM,     NOTE_STREAM,
};
// Indexed by StreamIndex, not by pass order: note-on, program change, pitch bend, then control
// change for the seven controller streams; tick ORs the channel number into the low bits.
constexpr uint8_t STREAM_STATUS[CHANNEL_STREAMS] = {0x90, 0xC0, 0xE0, 0xB0, 0xB0,
                                                    0xB0, 0xB0, 0xB0, 0xB0, 0xB0};
// Bytes of a MIDI message at most: status, controller number, value.
constexpr size_t MAX_MESSAGE_BYTES = 3;

}  // namespace

// The engine is built in place in workspace; engine() reaches it through std::launder.
SongPlayer::SongPlayer(int32_t unitsPerSecond) : timeUnitsPerSecond(unitsPerSecond) {
    ::new (static_cast<void*>(workspace)) SynthEngine;
}

bool SongPlayer::open(const uint8_t* image, size_t length, uint32_t rate, ImageError* error) {
    // Reopening first closes, which stops any playback, so a failed open leaves the player closed.
    if (isOpen()) close();
    sampleRate = rate;
    if (!parseImage(image, length, layout, error)) return false;
    // Beyond this rate the engine's frame would overrun its buses.
    if (rate > MAX_SAMPLE_RATE) return false;
    // MAX_TICKS_PER_QUARTER keeps this product a nonzero 32-bit value; 480 ticks per quarter gives
    // 4,800,000.
    tickDivisor = layout.ticksPerQuarter * 10000u;
    // Zeroed first so a GlobalParams block shorter than the engine's array leaves zeros after its
    // bytes.
    std::memset(globalParams, 0, sizeof globalParams);
    std::memcpy(globalParams, layout.globalParams,
                std::min<size_t>(layout.globalParamsSize, sizeof globalParams));
    // The open flag is set only after rewind, so render treats the player as closed until cursors
    // and engine are ready.
    rewind();
    openFlag.store(1);
    return true;
}

void SongPlayer::close() {
    if (!isOpen()) return;
    if (state.load() != PlayState::Stopped) stop(0);
    openFlag.store(0);
}

void SongPlayer::rewind() {
    currentTick = 0;
    // nextTick ends as the smallest first delta over the timing table and all streams, or NO_TICK
    // when everything is empty.
    nextTick = NO_TICK;
    timingIndex = 0;
    if (layout.timingCount > 0) {
        nextTimingTick = readDelta(layout.timingTable, layout.timingCount);
        nextTick = std::min(nextTick, nextTimingTick);
    }
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        const ChannelStreams& streams = layout.channels[c];
        // A channel with no note events is skipped whole, here and in tick, so its other streams
        // never play.
        if (streams.stream[NOTE_STREAM].count == 0) continue;
        for (int s = 0; s < CHANNEL_STREAMS; ++s) {
            const StreamLocation& loc = streams.stream[s];
            StreamCursor& cur = cursors[c][s];
            cur = StreamCursor{loc.data, 0, 0, {0, 0}};
            if (loc.count != 0) {
                // Playback starts at tick 0, so the first delta is also the event's absolute tick.
                cur.nextTick = readDelta(loc.data, loc.count);
                nextTick = std::min(nextTick, cur.nextTick);
            }
        }
    }
    tempoFactor = sampleRate * 5000u;
    signature[0] = 4;
    signature[1] = 4;
    signature[2] = 8;
    sampleRemainder = 0;
    // With rate 0 the engine is not set up; play refuses that rate.
    if (sampleRate != 0) {
        SynthEngine& e = engine();
        e.init(layout.patchMap, int32_t(sampleRate));
        if (observer) observer->onInit(layout.patchMap, int32_t(sampleRate));
        e.setGlobals(globalParams);
        if (observer) observer->onGlobals(globalParams);
        e.setSpeechTexts(layout.speechTexts);
        if (observer) observer->onSpeechTexts(layout.speechTexts);
    }
}

void SongPlayer::sendMessages() {
    // The end marker is why reserveMessage counts one byte more. lastStatus is cleared so each
    // buffer begins with a full status byte.
    messageBuffer[messageLength++] = MESSAGE_END;
    engine().processMidi(messageBuffer);
    if (observer) observer->onMidi(messageBuffer);
    messageLength = 0;
    lastStatus = 0;
}

// A pass that would overflow the buffer hands the engine what it has so far;
// the rest follows at the same sample position.
void SongPlayer::reserveMessage(size_t bytes) {
    if (messageLength + bytes + 1 > MESSAGE_BUFFER_BYTES) sendMessages();
}

void SongPlayer::tick() {
    if (state.load() != PlayState::Playing) return;
    currentTick = nextTick;
    nextTick = NO_TICK;
    messageLength = 0;
    lastStatus = 0;

    const uint32_t n = layout.timingCount;
    // The table is column-wise over n entries: 3n delta bytes, 4n tempo bytes at 3n + 4k, then
    // three signature planes at 7n, 8n and 9n.
    if (timingIndex < n && currentTick == nextTimingTick) {
        const uint8_t* table = layout.timingTable;
        const uint32_t k = timingIndex;
        // Divided after the product: rate / 100 alone would drop the half of 22050 Hz and play
        // the song 0.23 % fast there.
        tempoFactor = uint32_t(uint64_t(sampleRate) * readU32(table + 3ull * n + 4ull * k) / 100u);
        signature[0] = table[7ull * n + k];
        signature[1] = table[8ull * n + k];
        signature[2] = table[9ull * n + k];
        ++timingIndex;
        if (timingIndex < n) {
            uint32_t d = readDelta(table + timingIndex, n);
            if (d != 0) nextTimingTick = currentTick + d;
        }
    }
    if (timingIndex < n && nextTimingTick < nextTick) nextTick = nextTimingTick;

    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        const ChannelStreams& streams = layout.channels[c];
        if (streams.stream[NOTE_STREAM].count == 0) continue;
        for (int s : PASS_ORDER) {
            const uint32_t m = streams.stream[s].count;
            StreamCursor& cur = cursors[c][s];
            // Each event is three delta bytes plus one or two value bytes: five-byte streams carry
            // two values, four-byte streams one.
            const int valueBytes = STREAM_EVENT_BYTES[s] - 3;
            while (cur.index < m && cur.nextTick == currentTick) {
                reserveMessage(MAX_MESSAGE_BYTES);
                const uint8_t status = uint8_t(STREAM_STATUS[s] | c);
                // Running status: the status byte is written only when it differs from the
                // previous message's.
                if (status != lastStatus) {
                    messageBuffer[messageLength++] = status;
                    lastStatus = status;
                }
                if (s >= CONTROLLER_STREAM) {
                    messageBuffer[messageLength++] = uint8_t(s - CONTROLLER_STREAM + 1);
                }
                for (int v = 0; v < valueBytes; ++v) {
                    // Values are stored as differences; plane v of this event sits (3 + v) x m
                    // bytes past the cursor, and the running byte wraps modulo 256.
                    cur.value[v] = uint8_t(cur.value[v] + cur.cursor[(3ull + v) * m]);
                    messageBuffer[messageLength++] = cur.value[v];
                }
                // One byte forward moves to the next event in every plane, because the planes are
                // column-wise.
                ++cur.cursor;
                ++cur.index;
                if (cur.index < m) {
                    uint32_t d = readDelta(cur.cursor, m);
                    if (d != 0) cur.nextTick = currentTick + d;
                }
                // Only notes send every event of a tick in one pass.
                if (s != NOTE_STREAM) break;
            }
            // A zero delta on a non-note stream leaves its nextTick at currentTick, so its next
            // event goes out in another pass zero samples later.
            if (cur.index < m && cur.nextTick < nextTick) nextTick = cur.nextTick;
        }
    }
    sendMessages();
    // Nothing left to send: render keeps running the engine but no longer ticks.
    if (nextTick == NO_TICK) state.store(PlayState::Ended);
}

uint32_t SongPlayer::ticksToSamples() {
    // Called only while Playing, when nextTick is not NO_TICK. One tick at 220,500,000 over
    // 4,800,000 gives q = 45 and r = 4,500,000.
    const uint64_t product = uint64_t(nextTick - currentTick) * tempoFactor;
    uint64_t q = product / tickDivisor;
    const uint32_t r = uint32_t(product % tickDivisor);
    const uint32_t before = sampleRemainder;
    sampleRemainder += r;
    if (sampleRemainder < before) ++q;
    return uint32_t(q);
}

void SongPlayer::play(int32_t startTime) {
    if (!isOpen() || sampleRate == 0 || timeUnitsPerSecond <= 0) return;
    stop(0);
    rewind();
    // Clearing the flag makes a concurrent render treat the player as closed while the events
    // before the start time are sent without audio.
    openFlag.store(0);
    // Start time 1500 at 1000 units per second and 44100 Hz gives 66150 samples.
    const uint32_t target =
        uint32_t(int64_t(startTime) * int64_t(sampleRate) / int64_t(timeUnitsPerSecond));
    state.store(PlayState::Playing);
    samplesToNextEvent = 0;
    sampleRemainder = 0;
    uint32_t skipped = 0;
    // skipped totals the samples of events already sent; the loop stops at the first event at or
    // past target, or when the song ends.
    while (skipped + samplesToNextEvent < target && state.load() == PlayState::Playing) {
        skipped += samplesToNextEvent;
        tick();
        samplesToNextEvent = state.load() == PlayState::Playing ? ticksToSamples() : NO_TICK;
    }
    // Leaves render the samples from target to that event, so audio begins exactly at the start
    // time.
    samplesToNextEvent -= target - skipped;
    volume = 1.0f;
    fadeStep.store(0.0f);
    openFlag.store(1);
}

void SongPlayer::stop(int32_t fadeTime) {
    if (!isOpen()) return;
    if (fadeTime == 0 || timeUnitsPerSecond <= 0) {
        state.store(PlayState::Stopped);
        return;
    }
    // 500 units at 1000 per second and 44100 Hz gives 22050 frames, a step of volume / 22050 per
    // frame.
    const uint32_t frames =
        uint32_t(int64_t(fadeTime) * int64_t(sampleRate) / int64_t(timeUnitsPerSecond));
    // State stays as it is; render lowers the volume each frame and stops the player when it
    // reaches zero.
    fadeStep.store(volume / float(frames));
}

void SongPlayer::renderEngine(float* out, int32_t frames, bool add) {
    engine().render(out, frames, nullptr, add ? 1 : 0);
    if (observer) observer->onRender(out, frames, add);
}

void SongPlayer::render(float* buffer, int32_t frames, bool add) {
    if (!buffer || frames <= 0) return;
    // State before the open flag: play sets Playing only while the flag is clear.
    const PlayState s = state.load();
    const bool opened = isOpen();
    if (opened && s == PlayState::Playing) {
        uint32_t remaining = uint32_t(frames);
        float* out = buffer;
        while (remaining > 0) {
            // Audio is cut at each event's sample so tick's messages reach the engine at that
            // exact frame.
            const uint32_t n = std::min(remaining, samplesToNextEvent);
            if (n > 0) {
                renderEngine(out, int32_t(n), add);
                // Two interleaved floats per frame.
                out += 2 * size_t(n);
                remaining -= n;
                samplesToNextEvent -= n;
            }
            // After the song ends samplesToNextEvent is NO_TICK, so the rest of the buffer renders
            // in one piece.
            if (samplesToNextEvent == 0) {
                tick();
                samplesToNextEvent =
                    state.load() == PlayState::Playing ? ticksToSamples() : NO_TICK;
            }
        }
    } else if (s == PlayState::Stopped || !opened) {
        if (!add) std::fill(buffer, buffer + 2 * size_t(frames), 0.0f);
    } else {
        renderEngine(buffer, frames, add);
    }

    const float step = fadeStep.load();
    if (step != 0.0f) {
        for (int32_t i = 0; i < frames; ++i) {
            buffer[2 * i] *= volume;
            buffer[2 * i + 1] *= volume;
            volume -= step;
            // Also catches a NaN step from a zero-length fade of a silent player.
            if (!(volume > 0.0f)) volume = 0.0f;
        }
        // Stops the player once the fade has reached silence.
        if (volume == 0.0f) stop(0);
    }
}

}  // namespace kestrune
