// Watches standard input and the stop signals for the request to quit.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>

#include "app/console.h"
#include "app/posix/escape_scanner.h"

namespace kestrune {

struct KeyInput {
    EscapeScanner scanner;
    bool inputOpen = false;     // false once standard input has ended or failed
    bool termiosSaved = false;  // the terminal's settings are to be restored
    termios savedTermios{};
    sigset_t waitMask{};  // the signal mask while waiting: the stop signals let through

    // Puts a terminal into non-canonical, no-echo mode and installs the
    // SIGINT/SIGTERM handlers.
    void init();
    // Waits for input or a stop signal (up to one poll period after an ESC
    // byte, to tell a lone Escape from a key's sequence); true when Escape was
    // pressed or a stop signal arrived.
    bool poll();
    // Gives the terminal its settings back; safe to call more than once.
    void restore();
};

}  // namespace kestrune
