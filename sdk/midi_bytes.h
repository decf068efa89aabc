// Checks live MIDI input before it reaches the synthesizer, which takes its bytes on trust.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::sdk {

// Null when bytes are whole channel messages (running status allowed after a first status),
// else a fixed text saying what is wrong.
const char* checkChannelMessages(const uint8_t* bytes, size_t size);

}  // namespace kestrune::sdk
