// The player's console on a POSIX terminal or pipe: texts, Escape and the stop signals.
#include "app/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/posix/key_input.h"

namespace kestrune {

namespace {
KeyInput keys;
}

void openConsole() {
    keys.init();
}

void writeConsole(const char* text) {
    const ssize_t written = write(STDOUT_FILENO, text, std::strlen(text));
    (void)written;
}

// One write per line, so a line is never split by other output.
void writeDiagnostic(const char* text) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "kestrune: %s\n", text);
    if (n <= 0) return;
    const size_t length = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    const ssize_t written = write(STDERR_FILENO, line, length);
    (void)written;
}

// A terminal has no window for the sound device to bind to.
void* foregroundWindow() {
    return nullptr;
}

void waitForEscape() {
    while (!keys.poll()) {
    }
}

void endProcess(int code) {
    keys.restore();
    std::exit(code);
}

}  // namespace kestrune
