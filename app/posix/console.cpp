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

void writeDiagnostic(const char* text) {
    std::fprintf(stderr, "kestrune: %s\n", text);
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
