// Recognises the Escape key in the bytes read from standard input.
#include "app/posix/escape_scanner.h"

namespace kestrune {

namespace {
constexpr uint8_t ESC = 0x1B;
}

void EscapeScanner::reset(bool isTerminal) {
    terminal = isTerminal;
    mode = Mode::Ground;
}

bool EscapeScanner::feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (!terminal) {
            if (b == ESC) return true;
            continue;
        }
        switch (mode) {
            case Mode::Ground:
                if (b == ESC) mode = Mode::Escape;
                break;
            case Mode::Escape:
                // A second ESC means the first one was a key press of its own.
                if (b == ESC) return true;
                mode = b == '['   ? Mode::ControlSequence
                       : b == 'O' ? Mode::ShiftThree
                                  : Mode::Ground;
                break;
            case Mode::ControlSequence:
                // Parameters and intermediates run until a final byte.
                if (b >= 0x40 && b <= 0x7E) mode = Mode::Ground;
                break;
            case Mode::ShiftThree:
                mode = Mode::Ground;
                break;
        }
    }
    return false;
}

bool EscapeScanner::idle() {
    const bool alone = terminal && mode == Mode::Escape;
    mode = Mode::Ground;
    return alone;
}

}  // namespace kestrune
