// Watches standard input and the stop signals for the request to quit.
#include "app/posix/key_input.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrune {

namespace {

volatile sig_atomic_t stopRequested = 0;
// For the atexit hook, so every way out of the process restores the terminal.
KeyInput* activeInput = nullptr;

void onStopSignal(int) {
    stopRequested = 1;
}

void restoreAtExit() {
    if (activeInput) activeInput->restore();
}

}  // namespace

void KeyInput::init() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The stop signals stay blocked everywhere but inside the wait, so they can only land
    // there and end it at once; threads started later (the feeder, the sound library's)
    // inherit the block. The wait can then sleep until input or a signal instead of waking
    // every poll period.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    // Only a terminal has settings to read.
    const bool terminal = tcgetattr(STDIN_FILENO, &savedTermios) == 0;
    scanner.reset(terminal);
    inputOpen = true;
    if (terminal) {
        termios raw = savedTermios;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
            termiosSaved = true;
            activeInput = this;
            std::atexit(restoreAtExit);
        }
    }
}

bool KeyInput::poll() {
    if (stopRequested) return true;
    // Only a sequence under way needs a time limit: a pause ends it, and a lone ESC is the key.
    const timespec period{0, POLL_PERIOD_MS * 1000000L};
    const timespec* limit = scanner.mode != EscapeScanner::Mode::Ground ? &period : nullptr;
    if (!inputOpen) {
        ppoll(nullptr, 0, nullptr, &waitMask);
        return stopRequested != 0;
    }
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ppoll(&fd, 1, limit, &waitMask);
    if (stopRequested) return true;
    if (ready == 0) return scanner.idle();
    if (ready < 0) {
        if (errno != EINTR) inputOpen = false;
        return false;
    }
    uint8_t bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) return scanner.feed(bytes, size_t(n));
    // End of input (or a failed read) does not end the program; only the signals can now.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        inputOpen = false;
        return scanner.idle();
    }
    return false;
}

void KeyInput::restore() {
    if (!termiosSaved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
    termiosSaved = false;
}

}  // namespace kestrune
