// The host's MIDI through the import's channel mapping and drum split, straight into the engine.
#include "plugin/live_midi.h"

#include <algorithm>
#include <cstring>

namespace kestrune::plugin {

namespace {

// Data bytes of a channel message, by the high nibble of its status (0x8 to 0xE).
constexpr uint32_t DATA_BYTES[7] = {2, 2, 2, 2, 1, 1, 2};

void send(Engine& engine, int status, int a, int b) {
    const uint8_t message[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(a),
                                static_cast<uint8_t>(b), MESSAGE_END};
    engine.sendMidi(message);
}

void sendProgram(Engine& engine, int channel, int program) {
    const uint8_t message[3] = {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program),
                                MESSAGE_END};
    engine.sendMidi(message);
}

// A channel's results as engine messages, at once.
class EngineSink final : public GmSink {
  public:
    EngineSink(Engine& engine, int channel) : engine_(engine), channel_(channel) {}
    void note(uint8_t key, uint8_t velocity) override {
        send(engine_, 0x90 | channel_, key, velocity);
    }
    void stream(int number, uint8_t value) override {
        send(engine_, 0xB0 | channel_, number, value);
    }

  private:
    Engine& engine_;
    int channel_;
};

}  // namespace

// The drum channel's results: each note on its group's channel, controllers on every group's.
class DrumSink final : public GmSink {
  public:
    DrumSink(LiveMidi& live, Engine& engine, Bank& bank)
        : live_(live), engine_(engine), bank_(bank) {}
    void note(uint8_t key, uint8_t velocity) override {
        const int g = static_cast<int>(drumGroupOf(key));
        int c = live_.drums_[g];
        // A group without a channel has nothing sounding to release.
        if (c < 0 && velocity == 0) return;
        if (c < 0) c = live_.drumChannel(g, engine_, bank_);
        send(engine_, 0x90 | c, key, velocity);
    }
    void stream(int number, uint8_t value) override {
        std::array<bool, CHANNEL_COUNT> sent{};
        for (const int c : live_.drums_) {
            if (c < 0 || sent[c]) continue;
            sent[c] = true;
            send(engine_, 0xB0 | c, number, value);
        }
    }

  private:
    LiveMidi& live_;
    Engine& engine_;
    Bank& bank_;
};

bool toEngineMessage(const uint8_t* bytes, uint32_t size, uint8_t message[4]) {
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    const uint32_t data = DATA_BYTES[(bytes[0] >> 4) - 8];
    if (size != data + 1) return false;
    for (uint32_t i = 1; i <= data; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    std::memcpy(message, bytes, size);
    message[size] = MESSAGE_END;
    return true;
}

void LiveMidi::reset(Engine& engine, Bank& bank) {
    channels_.fill(GmChannel{});
    hostChannel_.fill(false);
    hostProgram_.fill(false);
    drums_.fill(-1);
    kitProgram_.fill(-1);
    gm_ = bank.generalMidi != 0;
    followBendRange(engine, bank);
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        if (bank.lentToKit[p] != 0) bank.lendToKit(p, -1);
    }
    if (!gm_) return;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        EngineSink sink(engine, c);
        channels_[c].start(sink);
    }
}

int LiveMidi::lendProgram(int group, Bank& bank) {
    if (kitProgram_[group] >= 0) return kitProgram_[group];
    // From the top down, as the import numbers the kits, skipping what the host has chosen.
    for (int p = PROGRAM_COUNT - 1; p >= 0; --p) {
        if (hostProgram_[p] || bank.lentToKit[p] != 0) continue;
        bank.lendToKit(p, group);
        kitProgram_[group] = p;
        return p;
    }
    return -1;
}

int LiveMidi::drumChannel(int group, Engine& engine, Bank& bank) {
    bool placed = false;
    for (const int c : drums_) placed = placed || c >= 0;
    // The first group heard keeps the drum channel; the others take channels nobody plays on.
    int c = placed ? -1 : GM_DRUM_CHANNEL;
    for (int k = 0; c < 0 && k < CHANNEL_COUNT; ++k) {
        bool taken = k == GM_DRUM_CHANNEL || k == SPEECH_SONG_CHANNEL || hostChannel_[k];
        for (const int d : drums_) taken = taken || d == k;
        if (!taken) c = k;
    }
    if (c >= 0) {
        drums_[group] = c;
        const int program = lendProgram(group, bank);
        if (program >= 0) sendProgram(engine, c, program);
        // The new channel takes up what the drum channel's controllers hold now.
        const GmChannel& d = channels_[GM_DRUM_CHANNEL];
        EngineSink sink(engine, c);
        d.start(sink);
        return c;
    }
    // No channel is free: the group plays on the kit of a related group, as the import does.
    for (int k = 0; k < 2 && c < 0; ++k)
        c = drums_[static_cast<int>(relatedDrumGroup(DrumGroup(group), k))];
    if (c < 0) c = GM_DRUM_CHANNEL;
    drums_[group] = c;
    return c;
}

void LiveMidi::claim(int c, Engine& engine) {
    if (hostChannel_[c]) return;
    hostChannel_[c] = true;
    bool held = false;
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        if (drums_[g] != c) continue;
        held = true;
        drums_[g] = -1;
        for (int k = 0; k < 128; ++k) {
            if (static_cast<int>(drumGroupOf(static_cast<uint8_t>(k))) == g &&
                channels_[GM_DRUM_CHANNEL].sounding[k] > 0)
                send(engine, 0x90 | c, k, 0);
        }
    }
    // The channel starts as a song's channel does: program 0 until the host chooses one.
    if (held) sendProgram(engine, c, 0);
}

void LiveMidi::claimProgram(int program, Engine& engine, Bank& bank) {
    hostProgram_[program] = true;
    const int lent = bank.lentToKit[program];
    if (lent == 0) return;
    const int group = lent - 1;
    bank.lendToKit(program, -1);
    kitProgram_[group] = -1;
    const int next = lendProgram(group, bank);
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        if (next >= 0 && drums_[g] >= 0 && drums_[g] == drums_[group])
            sendProgram(engine, drums_[g], next);
    }
}

void LiveMidi::followBendRange(Engine& engine, Bank& bank) {
    int64_t widest = 0;
    for (const GmChannel& s : channels_) widest = std::max(widest, s.bend.widestReach());
    const int step = gm_ ? bendStepFor(widest) : BEND_STEP_DEFAULT;
    if (step == bank.bendStep()) return;
    if (edits_ != nullptr) edits_->fetch_add(1, std::memory_order_acq_rel);
    bank.setBendStep(step);
    if (edits_ != nullptr) edits_->fetch_add(1, std::memory_order_release);
    // The engine reads the entries from the next frame on, together with these streams.
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (c == GM_DRUM_CHANNEL && gm_) {
            DrumSink sink(*this, engine, bank);
            channels_[c].setBendStep(step, sink);
        } else {
            EngineSink sink(engine, c);
            channels_[c].setBendStep(step, sink);
        }
    }
}

void LiveMidi::play(const uint8_t* bytes, uint32_t size, Engine& engine, Bank& bank) {
    uint8_t message[4];
    if (!toEngineMessage(bytes, size, message)) return;
    const int c = message[0] & 0x0F;
    const int kind = message[0] >> 4;
    GmChannel& s = channels_[c];
    if (c == GM_DRUM_CHANNEL && gm_) {
        // Kit changes on the drum channel are left out, as songs leave them out; its controllers,
        // bends and pressure reach every group's channel, as a song's split copies them there.
        DrumSink sink(*this, engine, bank);
        if (kind == 0x8 || (kind == 0x9 && message[2] == 0)) s.noteOff(message[1], sink);
        if (kind == 0x9 && message[2] != 0) s.noteOn(message[1], message[2], sink);
        if (kind == 0xB && s.controller(message[1], message[2], true, sink))
            followBendRange(engine, bank);
        if (kind == 0xD) s.channelPressure(message[1], sink);
        if (kind == 0xE) s.pitchBend(message[1], message[2], sink);
        return;
    }
    // Polyphonic aftertouch is left out, as songs leave it out; channel pressure only counts
    // where it is heard.
    if (kind != 0xA && (kind != 0xD || gm_)) claim(c, engine);
    EngineSink sink(engine, c);
    switch (kind) {
        case 0x8:
            s.noteOff(message[1], sink);
            break;
        case 0x9:
            if (message[2] == 0) {
                s.noteOff(message[1], sink);
            } else {
                s.noteOn(message[1], message[2], sink);
            }
            break;
        case 0xB:
            // As the import maps them: without General MIDI, controllers 1 to 7 go to their own
            // streams. Controllers a song leaves out are left out here too.
            if (!gm_ && message[1] >= 1 && message[1] <= 7) {
                engine.sendMidi(message);
            } else if (s.controller(message[1], message[2], gm_, sink) && gm_) {
                followBendRange(engine, bank);
            }
            break;
        case 0xC:
            if (gm_) claimProgram(message[1], engine, bank);
            engine.sendMidi(message);
            if (gm_) s.programChanged(sink);
            break;
        case 0xD:
            if (gm_) s.channelPressure(message[1], sink);
            break;
        case 0xE:
            // The engine ignores bends itself; with General MIDI they reach the bend streams.
            engine.sendMidi(message);
            if (gm_) s.pitchBend(message[1], message[2], sink);
            break;
        default:  // polyphonic aftertouch: songs leave it out
            break;
    }
}

}  // namespace kestrune::plugin
