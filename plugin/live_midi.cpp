// The host's MIDI through the import's channel mapping, straight into the engine.
#include "plugin/live_midi.h"

#include <cstring>

namespace kestrune::plugin {

namespace {

// Data bytes of a channel message, by the high nibble of its status (0x8 to 0xE).
constexpr uint32_t DATA_BYTES[7] = {2, 2, 2, 2, 1, 1, 2};

void send(SynthEngine& engine, uint8_t status, uint8_t a, uint8_t b) {
    const uint8_t message[4] = {status, a, b, MESSAGE_END};
    engine.processMidi(message);
}

// A channel's results as engine messages, at once.
class EngineSink final : public GmSink {
  public:
    EngineSink(SynthEngine& engine, int channel)
        : engine_(engine), channel_(static_cast<uint8_t>(channel)) {}
    void note(uint8_t key, uint8_t velocity) override {
        send(engine_, 0x90 | channel_, key, velocity);
    }
    void stream(int number, uint8_t value) override {
        send(engine_, 0xB0 | channel_, static_cast<uint8_t>(number), value);
    }

  private:
    SynthEngine& engine_;
    uint8_t channel_;
};

}  // namespace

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

void LiveMidi::reset(SynthEngine& engine) {
    channels_.fill(GmChannel{});
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        EngineSink(engine, c).stream(GM_VOLUME_STREAM, GM_DEFAULT_VOLUME);
    }
}

void LiveMidi::play(const uint8_t* bytes, uint32_t size, SynthEngine& engine) {
    uint8_t message[4];
    if (!toEngineMessage(bytes, size, message)) return;
    const int c = message[0] & 0x0F;
    GmChannel& s = channels_[c];
    EngineSink sink(engine, c);
    switch (message[0] >> 4) {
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
            // Controllers a song leaves out are left out here too.
            s.controller(message[1], message[2], true, sink);
            break;
        case 0xC:
            engine.processMidi(message);
            s.programChanged(sink);
            break;
        case 0xE:
            engine.processMidi(message);
            break;
        default:  // aftertouch: songs leave it out
            break;
    }
}

}  // namespace kestrune::plugin
