// Checks live MIDI input before it reaches the synthesizer, which takes its bytes on trust.
#include "sdk/midi_bytes.h"

namespace kestrune::sdk {

namespace {

// Data bytes after each channel status, by its high nibble 0x8 to 0xE.
constexpr int DATA_BYTES[7] = {2, 2, 2, 2, 1, 1, 2};

}  // namespace

const char* checkChannelMessages(const uint8_t* bytes, size_t size) {
    int status = 0;
    int needed = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0xF0) return "system messages (0xF0 to 0xFF) are not taken";
        if (b >= 0x80) {
            if (needed != 0) return "a message ends before its data bytes";
            status = b;
            needed = DATA_BYTES[(b >> 4) - 8];
            continue;
        }
        if (status == 0) return "data bytes come before any status byte";
        // Running status: a data byte after a whole message starts the next one.
        if (needed == 0) needed = DATA_BYTES[(status >> 4) - 8];
        --needed;
    }
    if (needed != 0) return "the last message lacks data bytes";
    return nullptr;
}

}  // namespace kestrune::sdk
