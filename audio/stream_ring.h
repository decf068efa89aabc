// Byte bookkeeping of the looping stream buffer, shared by every platform's sound output.
#pragma once

#include <cstdint>

namespace kestrune {

// Fills frames x 2 interleaved floats (left first). Called only on the
// feeder thread with the output's lock held.
using RenderCallback = void (*)(void* user, float* buffer, int32_t frames);

inline constexpr uint32_t STREAM_BUFFER_BYTES = 65536;
inline constexpr uint32_t STREAM_BUFFER_FRAMES = STREAM_BUFFER_BYTES / 4;
inline constexpr int FEEDER_WAKE_MS = 21;
inline constexpr int CLOSE_WAIT_MS = 1000;
// Refills come in whole groups of 8 frames.
inline constexpr uint32_t REFILL_GRANULE_BYTES = 32;
// A play cursor this far past the last refill cannot be right.
inline constexpr uint32_t IMPLAUSIBLE_DISTANCE_BYTES = 16384;

// Where the feeder last wrote, how many bytes it has produced and what
// position was last reported. Distances are bytes the device has played
// since the last refill, so a cursor-based device and a count-based one
// share the arithmetic.
struct StreamRing {
    uint32_t lastWritePosition = 0;
    int32_t totalBytes = -static_cast<int32_t>(STREAM_BUFFER_BYTES);
    int32_t lastReportedPosition = -static_cast<int32_t>(STREAM_BUFFER_BYTES);

    void reset() { *this = StreamRing{}; }

    // Bytes from the last write position forward to playCursor, around the ring.
    uint32_t distance(uint32_t playCursor) const {
        return (playCursor - lastWritePosition) & (STREAM_BUFFER_BYTES - 1);
    }

    // Takes the played bytes for refilling, rounded down to whole granules,
    // counts them and moves the write position past them. Returns the count.
    uint32_t claim(uint32_t playedBytes) {
        const uint32_t n = playedBytes & ~(REFILL_GRANULE_BYTES - 1);
        totalBytes += static_cast<int32_t>(n);
        lastWritePosition = (lastWritePosition + n) & (STREAM_BUFFER_BYTES - 1);
        return n;
    }

    // Position in the rendered stream of the byte now playing; an implausible
    // distance leaves the last answer standing.
    int32_t position(uint32_t playedBytes) {
        if (playedBytes < IMPLAUSIBLE_DISTANCE_BYTES)
            lastReportedPosition = totalBytes + static_cast<int32_t>(playedBytes);
        return lastReportedPosition;
    }
};

}  // namespace kestrune
