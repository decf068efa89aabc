// The console, keyboard and process services the player needs; each platform folder has its own.
#pragma once

namespace kestrune {

inline constexpr int POLL_PERIOD_MS = 10;

// Gets hold of standard output (and, where needed, the keyboard) before the first text.
void openConsole();
// Writes the NUL-terminated text to standard output with one write call; the result is ignored.
void writeConsole(const char* text);
// Tells the developer why something failed, away from standard output.
void writeDiagnostic(const char* text);
// The window the sound device binds its cooperative level to, or null where there is none.
void* foregroundWindow();
// Returns once the Escape key (or the platform's stop request) is seen: by polling every period
// where the key is read from the keyboard's state, by waiting where keys arrive as input.
void waitForEscape();
// Ends the process with the exit code; puts back whatever openConsole changed.
[[noreturn]] void endProcess(int code);

}  // namespace kestrune
