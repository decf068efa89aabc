// Turns the bytes a terminal sends for the playback keys into commands.
#include "tools/play/keys.h"

namespace kestrune {

namespace {

constexpr uint8_t ESC = 0x1B;

// The final byte of ESC [ x or ESC O x.
PlayKey cursorKey(uint8_t final) {
    switch (final) {
        case 'C':
            return PlayKey::SeekForward;
        case 'D':
            return PlayKey::SeekBack;
        case 'H':
            return PlayKey::Restart;
        default:
            return PlayKey::None;
    }
}

}  // namespace

PlayKey PlayKeyDecoder::feed(uint8_t b) {
    switch (mode) {
        case Mode::Ground:
            if (b == ESC) {
                mode = Mode::Escape;
                return PlayKey::None;
            }
            if (b == ' ') return PlayKey::PauseResume;
            if (b == 'q' || b == 'Q') return PlayKey::Quit;
            if (b == 'n' || b == 'N') return PlayKey::Next;
            if (b == 'p' || b == 'P') return PlayKey::Previous;
            return PlayKey::None;
        case Mode::Escape:
            // A second ESC means the first was a key press of its own; it may start a sequence.
            if (b == ESC) return PlayKey::Quit;
            if (b == '[') {
                mode = Mode::ControlSequence;
                parameter = 0;
                return PlayKey::None;
            }
            mode = b == 'O' ? Mode::ShiftThree : Mode::Ground;
            return PlayKey::None;
        case Mode::ControlSequence:
            if (b < 0x40 || b > 0x7E) {
                if (parameter == 0) parameter = b;
                return PlayKey::None;
            }
            mode = Mode::Ground;
            // Home is ESC [ H, or ESC [ 1 ~ and ESC [ 7 ~ on some terminals; modified arrows
            // (ESC [ 1 ; 5 C) count as plain ones.
            if (b == '~')
                return parameter == '1' || parameter == '7' ? PlayKey::Restart : PlayKey::None;
            return cursorKey(b);
        case Mode::ShiftThree:
            mode = Mode::Ground;
            return cursorKey(b);
    }
    return PlayKey::None;
}

PlayKey PlayKeyDecoder::idle() {
    const bool alone = mode == Mode::Escape;
    if (mode == Mode::Escape) mode = Mode::Ground;
    return alone ? PlayKey::Quit : PlayKey::None;
}

}  // namespace kestrune
