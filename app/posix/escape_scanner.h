// Recognises the Escape key in the bytes read from standard input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// On a terminal the Escape key sends a lone ESC byte, while arrow and function
// keys send sequences that start with ESC; the scanner tells them apart. From a
// pipe or file every ESC byte counts.
struct EscapeScanner {
    enum class Mode : int32_t { Ground, Escape, ControlSequence, ShiftThree };

    bool terminal = false;
    Mode mode = Mode::Ground;

    void reset(bool isTerminal);
    // Returns true once an Escape press is recognised in bytes.
    bool feed(const uint8_t* bytes, size_t count);
    // No byte followed within one poll period: an ESC still waiting was alone.
    bool idle();
};

}  // namespace kestrune
