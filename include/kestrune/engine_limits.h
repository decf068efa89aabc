// The engine's fixed sizes, limits and defaults, shared by its public face and its units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

inline constexpr int VOICE_COUNT = 64;
inline constexpr int CHANNEL_COUNT = 16;
// Bytes of the workspace an engine instance lives in; every build's instance fits.
inline constexpr std::size_t ENGINE_WORKSPACE_BYTES = 3u * 1024u * 1024u;
// The channel whose notes the formant speech voice sings.
inline constexpr int SPEECH_CHANNEL = 15;
// Ends every block of MIDI bytes given to the engine.
inline constexpr uint8_t MESSAGE_END = 0xFD;
// Highest rate whose engine frame still fits the engine's buses.
inline constexpr uint32_t MAX_SAMPLE_RATE = 96468;
// The seed of the LFOs' sample-and-hold sequence unless a caller picks another, so that two
// renders of one song match.
inline constexpr uint32_t DEFAULT_SEED = 0x4B455354;

}  // namespace kestrune
