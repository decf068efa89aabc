// The player's console on Windows: standard output, the Escape key and the process's end.
#include "app/console.h"

#include <windows.h>

#include <cstring>

namespace kestrune {

namespace {
HANDLE standardOutput = nullptr;
}

void openConsole() {
    standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
}

void writeConsole(const char* text) {
    DWORD written = 0;
    WriteFile(standardOutput, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// The Windows player shows its users nothing but the banner; a debugger still sees why.
void writeDiagnostic(const char* text) {
    OutputDebugStringA(text);
}

void* foregroundWindow() {
    return GetForegroundWindow();
}

// The key is read from the global keyboard state, so it counts whichever window has the focus.
void waitForEscape() {
    while (GetAsyncKeyState(VK_ESCAPE) >= 0) Sleep(POLL_PERIOD_MS);
}

void endProcess(int code) {
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace kestrune
