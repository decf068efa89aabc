// Turns the bytes a terminal sends for the playback keys into commands.
#pragma once

#include <cstdint>

namespace kestrune {

enum class PlayKey { None, PauseResume, SeekBack, SeekForward, Restart, Next, Previous, Quit };

// Arrow and Home keys arrive as escape sequences (ESC [ C, ESC O H, ESC [ 1 ~ ...), so a lone
// ESC is the Escape key only when nothing follows it within one poll period (see idle).
struct PlayKeyDecoder {
    enum class Mode : int32_t { Ground, Escape, ControlSequence, ShiftThree };

    Mode mode = Mode::Ground;
    uint8_t parameter = 0;  // the first parameter byte of a control sequence

    PlayKey feed(uint8_t byte);
    // Nothing arrived for a poll period: an ESC still waiting was the Escape key.
    PlayKey idle();
};

}  // namespace kestrune
